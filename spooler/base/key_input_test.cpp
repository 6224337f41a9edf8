/*
 * Feeds key codes to OnKeyDown and checks what they leave in the shared buffer, its count, its
 * read mark and the menu request. That state is process-wide, so both fixtures reset it before a
 * test; the table then covers the typed word, and the single tests cover the buffer's edges.
 */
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
  void SetUp() override { shared.Reset(); }
};

TEST_P(KeyInputTest, WatchesForTheTypedWordMenu) {
  const KeyCase& c = GetParam();
  for (char key : c.keys) OnKeyDown(static_cast<ce::BYTE>(key));
  EXPECT_EQ(shared.bMenuRequest.load(), c.menuRequest);
  EXPECT_EQ(shared.nKeyCount.load(), c.count);
}

// In MEXMENU the X at position 2 clears the count, so the second M lands at position 0 and the
// word still matches. The F11 literal is split because \x7AE would read as one hex escape.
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
  void SetUp() override { shared.Reset(); }
};

TEST_F(KeyBufferTest, StoresCodesWithANulAfterTheLast) {
  OnKeyDown('M');
  OnKeyDown('E');
  EXPECT_STREQ(shared.szKeyBuffer, "ME");
}

TEST_F(KeyBufferTest, WrapsAfterThe128thCode) {
  // Digits are menu keys and leave the count standing; word keys would clear it by the fourth
  // position.
  for (int i = 0; i < 127; ++i) OnKeyDown('5');
  EXPECT_EQ(shared.nKeyCount.load(), 127u);
  OnKeyDown('7');
  EXPECT_EQ(shared.szKeyBuffer[127], '7');
  EXPECT_EQ(shared.nKeyCount.load(), 0u);
  EXPECT_EQ(shared.szKeyBuffer[0], '\0') << "the NUL after the last code lies inside the buffer";
}

TEST_F(KeyBufferTest, CountOutsideTheBufferStartsAgainAtZero) {
  shared.nKeyCount = 5000;
  OnKeyDown('M');
  EXPECT_EQ(shared.szKeyBuffer[0], 'M');
  EXPECT_EQ(shared.nKeyCount.load(), 1u);
}

TEST_F(KeyBufferTest, OnlyWordKeysResetTheMenuReadMark) {
  shared.nKeyRead = 3;
  // 0x28 is a menu key, and OnKeyDown returns for those before it clears the read mark.
  OnKeyDown(0x28);
  EXPECT_EQ(shared.nKeyRead.load(), 3u) << "a menu key is left to the menu";
  OnKeyDown('Q');
  EXPECT_EQ(shared.nKeyRead.load(), 0u);
}

}  // namespace
}  // namespace spooler
