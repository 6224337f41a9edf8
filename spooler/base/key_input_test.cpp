#include "spooler/base/key_input.h"

#include <gtest/gtest.h>

#include <string>

namespace spooler {
namespace {

struct KeyCase {
  const char* name;
  std::string keys;
  int menuRequest;
  ce::UINT count;
};

class KeyInputTest : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override { ResetKeyInput(); }
};

TEST_P(KeyInputTest, WatchesForTheTypedWordMenu) {
  const KeyCase& c = GetParam();
  for (char key : c.keys) OnKeyDown(static_cast<ce::BYTE>(key));
  EXPECT_EQ(bMenuRequest.load(), c.menuRequest);
  EXPECT_EQ(nKeyCount.load(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Words, KeyInputTest,
    ::testing::Values(KeyCase{"Menu", "MENU", 1, 0}, KeyCase{"MismatchResets", "MEX", 0, 0},
                      KeyCase{"DigitTakesAPosition", "M1E", 0, 0},  // E lands at position 2, where N belongs
                      KeyCase{"MenuAfterAMismatch", "MEXMENU", 1, 0},
                      KeyCase{"WrongLastLetter", "MENX", 0, 0},
                      KeyCase{"MenuKeysAreKeptForTheMenu", "\x26\x28\x0D", 0, 3},
                      KeyCase{"F11IsIgnored",
                              "M\x7A"
                              "E",
                              0, 2}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

class KeyBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetKeyInput(); }
};

TEST_F(KeyBufferTest, StoresCodesWithANulAfterTheLast) {
  OnKeyDown('M');
  OnKeyDown('E');
  EXPECT_STREQ(szKeyBuffer, "ME");
}

TEST_F(KeyBufferTest, WrapsAfterThe128thCode) {
  for (int i = 0; i < 127; ++i) OnKeyDown('5');
  EXPECT_EQ(nKeyCount.load(), 127u);
  OnKeyDown('7');
  EXPECT_EQ(szKeyBuffer[127], '7');
  EXPECT_EQ(nKeyCount.load(), 0u);
  EXPECT_EQ(szKeyBuffer[0], '\0') << "the NUL after the last code lies inside the buffer";
}

TEST_F(KeyBufferTest, CountOutsideTheBufferStartsAgainAtZero) {
  nKeyCount = 5000;
  OnKeyDown('M');
  EXPECT_EQ(szKeyBuffer[0], 'M');
  EXPECT_EQ(nKeyCount.load(), 1u);
}

TEST_F(KeyBufferTest, OnlyWordKeysResetTheMenuReadMark) {
  nKeyRead = 3;
  OnKeyDown(0x28);
  EXPECT_EQ(nKeyRead.load(), 3u) << "a menu key is left to the menu";
  OnKeyDown('Q');
  EXPECT_EQ(nKeyRead.load(), 0u);
}

}  // namespace
}  // namespace spooler
