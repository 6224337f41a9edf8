/*
 * Runs the readers of a device root against real files in a temporary root and compares what they
 * return. Tests on the RootViewTest fixture write files with chosen contents and, where order in
 * time matters, chosen modification times, then call a reader. The name patterns are checked on
 * plain strings, with no files. Files that the readers must ignore lie among the wanted ones, so
 * the expected counts also check the filters.
 */
#include "device/console/root_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/testing/temp_device_root.h"

namespace device::console {
namespace {

namespace fs = std::filesystem;

class RootViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths = PathsOf(root.Path());
    for (const std::string& folder : {paths.paper + "/trace", paths.flash + "/KSPOOL/IN", paths.run})
      fs::create_directories(folder);
  }
  // Writes `content` to `path` with its modification time at `ms` (host ms).
  static void Write(const std::string& path, const std::string& content, std::int64_t ms = 0) {
    // The unnamed stream is closed at the end of this statement; a write still pending after
    // utimensat would move the time again.
    std::ofstream(path, std::ios::binary) << content;
    if (ms == 0) return;
    // Whole seconds, and the rest in nanoseconds: 1'000'000'100'250 becomes 1000000100 s and
    // 250'000'000 ns. The second entry is the modification time, which ListPaper reads.
    const timespec times[2] = {{static_cast<time_t>(ms / 1000), (ms % 1000) * 1'000'000},
                               {static_cast<time_t>(ms / 1000), (ms % 1000) * 1'000'000}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  ce::testing::TempDeviceRoot root;
  RootPaths paths;
};

TEST(PaperNames, OnlyPiecesOfTheFolderAreNamed) {
  const struct {
    const char* name;
    bool paper;
  } cases[] = {
      {"000017-full-cut.png", true},
      {"000017-partial-cut.png", true},
      {"000017-uncut.png", true},
      {"roll.png", true},
      {"000017-full-cut.png.tmp", false},
      {"17-full-cut.png", false},
      {"../000017-full-cut.png", false},
      {"000017-full-cut.png/..", false},
      {".roll.journal", false},
      {"000017-cut.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPaperName(c.name), c.paper) << c.name;
  EXPECT_TRUE(IsTraceName("1766089000123-42.json"));
  EXPECT_FALSE(IsTraceName("1766089000123-../x.json"));
  EXPECT_FALSE(IsTraceName("x-42.json"));
}

TEST_F(RootViewTest, PaperIsListedNewestFirstWithTheRollOnTop) {
  // Written out of the expected order, so the result depends on the sort.
  Write(paths.paper + "/000002-partial-cut.png", "b");
  Write(paths.paper + "/000010-full-cut.png", "cc");
  Write(paths.paper + "/roll.png", "r");
  Write(paths.paper + "/.roll.journal", "j");
  Write(paths.paper + "/notes.txt", "n");
  const std::vector<PaperPiece> pieces = ListPaper(paths.paper);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].name, "roll.png");
  EXPECT_EQ(pieces[1].name, "000010-full-cut.png");
  EXPECT_EQ(pieces[1].number, 10);
  EXPECT_EQ(pieces[1].cut, "full-cut");
  EXPECT_EQ(pieces[1].bytes, 2u);
  EXPECT_EQ(pieces[2].cut, "partial-cut");
  EXPECT_EQ(CountPaper(paths.paper), 2) << "the roll is no cut piece";
}

// Each job's trace goes beside the first piece cut after the job ended;
// a job whose paper is still on the roll has none yet.
TEST_F(RootViewTest, TracesGoToTheFirstPieceCutAfterTheirJobEnded) {
  // Times share the unit of the trace names: job 7 ended 50 s before piece 1, job 9 50 s after it
  // and 50 s before piece 2, job 10 50 s after piece 2.
  Write(paths.paper + "/000001-full-cut.png", "a", 1'000'000'100'000);
  Write(paths.paper + "/000002-full-cut.png", "b", 1'000'000'200'000);
  Write(paths.paper + "/trace/1000000050000-7.json", "{}");   // before piece 1
  Write(paths.paper + "/trace/1000000100000-8.json", "{}");   // the moment piece 1 was cut
  Write(paths.paper + "/trace/1000000150000-9.json", "{}");   // piece 2
  Write(paths.paper + "/trace/1000000250000-10.json", "{}");  // still on the roll
  Write(paths.paper + "/trace/junk.json", "{}");
  const std::vector<TraceFile> traces = ListTraces(paths.paper, ListPaper(paths.paper));
  ASSERT_EQ(traces.size(), 4u);
  EXPECT_EQ(traces[0].job, "7");
  EXPECT_EQ(traces[0].piece, "000001-full-cut.png");
  EXPECT_EQ(traces[1].piece, "000001-full-cut.png");
  EXPECT_EQ(traces[2].piece, "000002-full-cut.png");
  EXPECT_EQ(traces[3].piece, "");
}

TEST_F(RootViewTest, SpoolShowsJobsTheirMarkersAndTheJobPrinting) {
  const std::string in = paths.flash + "/KSPOOL/IN";
  // Job 4 is written before job 3, yet 3 must come first.
  Write(in + "/4", "four");
  Write(in + "/3", "abc");
  // The marker is empty: its name alone makes job 3 ready.
  Write(in + "/3.f", "");
  Write(in + "/temp", "x");
  SpoolContents spool = ReadSpool(paths);
  ASSERT_EQ(spool.jobs.size(), 2u);
  EXPECT_EQ(spool.jobs[0].number, 3u);
  EXPECT_TRUE(spool.jobs[0].ready);
  EXPECT_EQ(spool.jobs[0].bytes, 3u);
  EXPECT_FALSE(spool.jobs[1].ready) << "no marker yet: the print timer does not take it";
  EXPECT_FALSE(spool.Empty());

  fs::remove(in + "/3");
  fs::remove(in + "/3.f");
  fs::remove(in + "/4");
  EXPECT_TRUE(ReadSpool(paths).Empty());
  Write(paths.flash + "/LastDoc.txt", "\\ResidentFlash\\KSPOOL\\IN\\5\r\n");
  spool = ReadSpool(paths);
  EXPECT_EQ(spool.printing, "\\ResidentFlash\\KSPOOL\\IN\\5");
  EXPECT_FALSE(spool.Empty()) << "a job still printing keeps the spool busy";
}

TEST_F(RootViewTest, EventLogIsDecodedLineByLine) {
  // "ГОТОВ" in code page 1251; the last line is still being written.
  Write(paths.objstore + "/KSPOOLER.LOG",
        "STRT 18.12.2026 10:00:01 PLOVEN-600\r\n"
        "ERR  18.12.2026 10:00:02 \xC3\xCE\xD2\xCE\xC2\r\n"
        "garbage line\r\n"
        "TIME 18.12.2026 10:0");
  // Four lines are written, and three of them end in a newline.
  const LogSlice all = ReadEventLog(paths, 0, 100);
  EXPECT_EQ(all.lines, 3u);
  ASSERT_EQ(all.entries.size(), 3u);
  EXPECT_EQ(all.entries[0].code, "STRT");
  EXPECT_EQ(all.entries[0].time, "10:00:01");
  // Two blanks follow ERR: the first belongs to the four-character code, the second separates it
  // from the date.
  EXPECT_EQ(all.entries[1].code, "ERR ");
  EXPECT_EQ(all.entries[1].text, "ГОТОВ");
  EXPECT_EQ(all.entries[2].code, "");
  EXPECT_EQ(all.entries[2].text, "garbage line");

  const LogSlice tail = ReadEventLog(paths, 1, 1);
  ASSERT_EQ(tail.entries.size(), 1u);
  EXPECT_EQ(tail.entries[0].line, 2u);
}

TEST_F(RootViewTest, LanguageComesFromTheSettingsFile) {
  // With no CFG.ini there is no value, not a default language.
  EXPECT_FALSE(ReadLanguage(paths).has_value());
  Write(paths.flash + "/CFG.ini", "BAUDRATE=9600\r\nLANG=0\r\n");
  EXPECT_EQ(ReadLanguage(paths), 0);
  // Replaces the file's content, as ofstream truncates it; LANG now opens the file, where the case
  // above had it after a newline.
  Write(paths.flash + "/CFG.ini", "LANG=1\r\n");
  EXPECT_EQ(ReadLanguage(paths), 1);
}

}  // namespace
}  // namespace device::console
