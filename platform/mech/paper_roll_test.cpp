/*
 * Runs the paper roll against a real folder on disk: burned lines go in, and the tests check the
 * pixels in memory, the names and sizes of the PNG pieces, and what another roll finds in the same
 * folder. The fixture gives each test its own folder, so piece numbers start from a known state.
 * The order of burn, cut and reopen matters, since a successful cut clears both the rows and the
 * journal.
 */
#include "platform/mech/paper_roll.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ce::mech {
namespace {

class PaperRollTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. Clearing the folder first matters when
  // an id is reused: leftover pieces or a journal would shift the expected numbers and row counts.
  PaperRollTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("paper-roll-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  ~PaperRollTest() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(PaperRollTest, DotBitsLandMostSignificantFirstAndDarkenWithTheBurn) {
  PaperRoll roll(folder_.string());
  std::uint8_t line[kBytesPerLine] = {};
  line[0] = 0x80;   // x = 0
  line[71] = 0x01;  // x = 575
  // Byte 1, second bit from the left: x = 1 * 8 + 1 = 9.
  line[1] = 0x40;   // x = 9
  roll.burnLine(line, 350'000);
  const auto& px = roll.rollPixels();
  ASSERT_EQ(px.size(), kDotsPerLine);
  for (unsigned x = 0; x < kDotsPerLine; ++x) {
    bool black = x == 0 || x == 9 || x == 575;
    EXPECT_EQ(px[x], black ? DotGrey(350'000) : 255) << x;
  }
  // Longer burns are darker, a short burn is a grey, none is white.
  const std::uint64_t burns[] = {0, 62'000, 125'000, 250'000, 430'000, 1'000'000};
  // The last two burns round to 1 and 0, so the strict comparison still holds; two even longer
  // burns would both give 0.
  for (std::size_t i = 1; i < std::size(burns); ++i) EXPECT_LT(DotGrey(burns[i]), DotGrey(burns[i - 1])) << i;
  EXPECT_EQ(DotGrey(0), 255);
  // exp(-250000 / 80000) is about 0.044, and 255 times that rounds to 11.
  EXPECT_LT(DotGrey(250'000), 16);
}

TEST_F(PaperRollTest, PiecesAreNumberedAfterThoseAlreadyThereAndCarryTheirVariant) {
  std::filesystem::create_directories(folder_);
  // The content need not be a PNG, because numbering reads file names alone: 41 here makes the
  // next piece 42.
  std::ofstream(folder_ / "000041-full-cut.png") << "x";
  PaperRoll roll(folder_.string());
  std::uint8_t line[kBytesPerLine] = {0xFF};
  EXPECT_EQ(roll.cut(CutVariant::Full), "");  // empty piece: nothing written
  roll.burnLine(line, 300'000);
  EXPECT_EQ(roll.cut(CutVariant::Partial), (folder_ / "000042-partial-cut.png").string());
  roll.burnLine(line, 300'000);
  roll.burnLine(line, 300'000);
  EXPECT_EQ(roll.writeRoll(), (folder_ / "roll.png").string());
  EXPECT_EQ(roll.rowsOnRoll(), 2u);  // the snapshot does not end the piece
  EXPECT_EQ(roll.finish(), (folder_ / "000043-uncut.png").string());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "roll.png"));
  unsigned w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(ReadPaperPng((folder_ / "000043-uncut.png").string(), w, h, pixels));
  EXPECT_EQ(w, kDotsPerLine);
  EXPECT_EQ(h, 2u);
  for (auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(PaperRollTest, AFailedWriteKeepsTheRowsOnTheRoll) {
  PaperRoll roll(folder_.string());
  std::uint8_t line[kBytesPerLine] = {0x0F};
  roll.burnLine(line, 300'000);
  // The journal's open descriptor survives this; the cut fails when it cannot create its temporary
  // file.
  std::filesystem::remove_all(folder_);  // the folder vanished under the device
  EXPECT_EQ(roll.cut(CutVariant::Full), "");
  EXPECT_FALSE(roll.lastError().empty());
  EXPECT_EQ(roll.rowsOnRoll(), 1u);
  std::filesystem::create_directories(folder_);
  // The failed cut used up no number, so the retry still gets 1.
  EXPECT_EQ(roll.cut(CutVariant::Full), (folder_ / "000001-full-cut.png").string());
}

TEST_F(PaperRollTest, PaperOnTheRollOutlivesTheDeviceProcess) {
  std::uint8_t line[kBytesPerLine] = {0xF0};
  {
    PaperRoll roll(folder_.string());
    roll.burnLine(line, 300'000);
    roll.burnLine(line, 300'000);
    // The process ends here without finish(): no piece is written.
  }
  {
    PaperRoll again(folder_.string());
    EXPECT_EQ(again.rowsOnRoll(), 2u);
    // A second device on the same paper is refused.
    PaperRoll intruder(folder_.string());
    // The lock belongs to the open file, not the process, so a second roll conflicts even here.
    EXPECT_NE(intruder.lastError().find("in use by another device"), std::string::npos);
    again.burnLine(line, 300'000);
    EXPECT_EQ(again.cut(CutVariant::Full), (folder_ / "000001-full-cut.png").string());
  }
  PaperRoll third(folder_.string());
  EXPECT_EQ(third.rowsOnRoll(), 0u);
  EXPECT_EQ(third.lastError(), "");
  unsigned w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(ReadPaperPng((folder_ / "000001-full-cut.png").string(), w, h, pixels));
  EXPECT_EQ(h, 3u);
}

}  // namespace
}  // namespace ce::mech
