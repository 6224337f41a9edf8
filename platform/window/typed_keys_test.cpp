/*
 * Checks ParseTypedKeys from both sides: a parameterized test compares whole code lists for good
 * texts, and a table-driven test compares the exact error strings for bad ones, so rewording a
 * message means changing it here too.
 */
#include "platform/window/typed_keys.h"

#include <gtest/gtest.h>

#include "platform/window/window_constants.h"

namespace ce::host {
namespace {

struct Case {
  const char* text;
  std::vector<BYTE> keys;
};

class TypedKeys : public ::testing::TestWithParam<Case> {};

TEST_P(TypedKeys, BecomeTheirVirtualKeyCodes) {
  std::string error;
  auto keys = ParseTypedKeys(GetParam().text, &error);
  // Ends the test on nullopt, before the next line dereferences the optional.
  ASSERT_TRUE(keys) << error;
  EXPECT_EQ(*keys, GetParam().keys);
}

// The empty text must give an empty list, not nullopt, and "1{bs}2 " shows that plain characters
// are read again after a closing brace.
INSTANTIATE_TEST_SUITE_P(Texts, TypedKeys,
                         ::testing::Values(Case{"MENU", {'M', 'E', 'N', 'U'}},
                                           Case{"menu",
                                                {'M', 'E', 'N', 'U'}},  // no shift: letters are their key
                                           Case{"192.168.0.1",
                                                {'1', '9', '2', VK_OEM_PERIOD, '1', '6', '8', VK_OEM_PERIOD,
                                                 '0', VK_OEM_PERIOD, '1'}},
                                           Case{"{Enter}{esc}{UP}{Down}{F11}{Backspace}",
                                                {VK_RETURN, VK_ESCAPE, VK_UP, VK_DOWN, VK_F11, VK_BACK}},
                                           Case{"1{bs}2 ", {'1', VK_BACK, '2', VK_SPACE}}, Case{"", {}}));

// "{F13}" has the form of a function key but is out of range, "{}" looks up an empty name, and
// "\x01" takes the hex form because it is not printable.
TEST(TypedKeysErrors, NameTheFirstBadPiece) {
  struct Bad {
    const char* text;
    const char* error;
  } cases[] = {
      {"{Enter", "unclosed '{' in the keys to type"},
      {"{F13}", "unknown key name {F13}"},
      {"{}", "unknown key name {}"},
      {"a#b", "no key types the character '#'"},
      {"\x01", "no key types the character 0x01"},
  };
  for (const Bad& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseTypedKeys(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace ce::host
