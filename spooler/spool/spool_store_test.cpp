/*
 * Drives the spool store on real files below the test's device root and judges it by what it
 * leaves there: job files, markers, FileNumber.txt, backups and log lines. The fixture lays out
 * the folders, plants jobs and counts the documents a fake printer was asked to start. Intake
 * tests call the store functions and read the numbered files back; print tests plant jobs, call
 * PrintSpooledJobs and look at what remains. A flag file in the host's run folder plays the full
 * flash, so it has to be created after the test's own input and removed before writes are expected
 * to succeed again.
 */
#include "spooler/spool/spool_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/program/print_timer.h"
#include "spooler/render/job_context.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/spool/spool_state.h"
#include "spooler/spool/status_file.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

class SpoolStoreTest : public testing::SpoolerTest {
 protected:
  // The store opens files in these folders but does not create them: without IN, each job file
  // would fail to open. The job context starts fresh so that no open job holds printing back.
  SpoolStoreTest() {
    CreatePageSurface();
    render.jobContext = JobContext{};
    for (const char* folder : {"KSPOOL", "KSPOOL/IN", "KSPOOL/OUT", "KSPOOL/BACKUP"}) {
      std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/" + folder);
    }
  }

  // Plants a job without going through the intake, so FileNumber.txt stays as it is and states
  // such as a job without its marker can be set up. The marker byte "1" makes it a received job.
  void Spool(unsigned number, const std::string& content, bool marked = true) {
    WriteFile("ResidentFlash/KSPOOL/IN/" + std::to_string(number), content);
    if (marked) WriteFile("ResidentFlash/KSPOOL/IN/" + std::to_string(number) + ".f", "1");
  }
  // Counts documents by searching the recorded call text for "StartDoc". Take() hands the calls
  // over once, so a second count covers just what was printed since the first.
  int Documents() {
    const std::string calls = printer.Take();
    int n = 0;
    for (std::size_t at = calls.find("StartDoc"); at != std::string::npos;
         at = calls.find("StartDoc", at + 1))
      ++n;
    return n;
  }
  // Directory order is unspecified, hence the sort. It is by text, so "10" would come before "9".
  std::vector<std::string> InFolder() const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(root_.ObjectStore() + "/ResidentFlash/KSPOOL/IN")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static void WriteHostFile(const std::string& path) { std::ofstream(path) << "full"; }

  testing::FakePrinter printer;
};

// IN stays empty here and NextFileNumber makes no job file, so no number is passed over and each
// result depends on the file's text alone. Text without a leading number reads as 0 and gives 1;
// "17junk\n99" gives 18, as only the first line's leading digits count. The largest unsigned value
// wraps to 1, not 0, because 0 is what the store functions return for a job that was not stored.
TEST_F(SpoolStoreTest, NumberFollowsFileNumberTxtWhateverItHolds) {
  struct Case {
    const char* content;  // nullptr: no file
    unsigned next;
  };
  const Case cases[] = {
      {"41", 42},        {nullptr, 1},        {"", 1}, {"junk", 1}, {"17junk\n99", 18},
      {"4294967295", 1}, {"\xFF\xFE\x00", 1},
  };
  for (const Case& c : cases) {
    // Clears the number written by the previous round, which the case without a file would
    // otherwise read.
    std::filesystem::remove(root_.ObjectStore() + "/ResidentFlash/FileNumber.txt");
    if (c.content != nullptr) WriteFile("ResidentFlash/FileNumber.txt", c.content);
    EXPECT_EQ(NextFileNumber(), c.next) << (c.content ? c.content : "(none)");
    EXPECT_EQ(ReadFile("ResidentFlash/FileNumber.txt"), std::to_string(c.next));
  }
}

TEST_F(SpoolStoreTest, JobFileAndMarkerOfTheNextNumber) {
  WriteFile("ResidentFlash/FileNumber.txt", "41");
  EXPECT_EQ(SpoolBuffer("Hello", 5), 42u);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/42"), "Hello");
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/42.f"), "1");
  EXPECT_EQ(ReadFile("ResidentFlash/FileNumber.txt"), "42");
}

// "junk" reads as 0, so the search tries 1 and 2 and stops at 3. Number 2 counts as taken by its
// job file alone, without a marker.
TEST_F(SpoolStoreTest, LostNumberNeverOverwritesAWaitingJob) {
  Spool(1, "first");
  Spool(2, "second", false);  // unmarked: still being written, or left over
  WriteFile("ResidentFlash/FileNumber.txt", "junk");
  EXPECT_EQ(SpoolBuffer("third", 5), 3u);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/1"), "first");
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/2"), "second");
}

// Two threads drawing the same number would open the same job file, and the later one would
// truncate the earlier job. With drawing and creating under one lock, 4 × 50 jobs fill the numbers
// 1 to 200 without a gap, and 200 different texts prove that none was overwritten.
TEST_F(SpoolStoreTest, ConcurrentSendersNeverShareANumber) {
  constexpr int kThreads = 4, kJobs = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int j = 0; j < kJobs; ++j) {
        const std::string content = "job " + std::to_string(t) + "/" + std::to_string(j);
        SpoolBuffer(content.data(), content.size());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> contents;
  for (unsigned n = 1; n <= kThreads * kJobs; ++n) {
    contents.insert(ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(n)));
    EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/" + std::to_string(n) + ".f")) << n;
  }
  EXPECT_EQ(contents.size(), std::size_t{kThreads * kJobs});
  EXPECT_EQ(ReadFile("ResidentFlash/FileNumber.txt"), std::to_string(kThreads * kJobs));
}

TEST_F(SpoolStoreTest, TempTransferLessItsPrefixBecomesTheJob) {
  // Three prefix bytes, matching the skip of 3. The closing NUL shows that the copy goes by byte
  // count and does not stop at a string end.
  WriteFile("temp1", std::string("\x1B\x1Bt") + "ABC" + std::string(1, '\0'));
  const unsigned n = SpoolFromTemp(3);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(n)), std::string("ABC") + '\0');
  // 10000 bytes: copied in blocks past the first short one only at the end.
  const std::string big(10000, 'x');
  // Read as 4096, 4096 and 1808 bytes; the short third read ends the copy.
  WriteFile("temp1", big);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(SpoolFromTemp(0))), big);
  // The serial intake's transfer, printed here (BCPRINT 0).
  WriteFile("temp2", "\x02serial job");
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(SpoolSerialJob(1))), "serial job");
  // No temp file: an empty job, still marked (and disposed of unprinted).
  std::filesystem::remove(root_.ObjectStore() + "/temp1");
  // The job file is created before the source is opened, so a missing source still uses up a
  // number and counts as written.
  const unsigned empty = SpoolFromTemp(0);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/" + std::to_string(empty)), "");
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/" + std::to_string(empty) + ".f"));
}

// Numbers 9 and 10 tell numeric order from text order, where "10.f" would come first; the backups
// show which was handled first. Job 12 has no marker, so neither run lists it.
TEST_F(SpoolStoreTest, MarkedJobsArePrintedOnceInJobOrderAndDisposedOf) {
  Settings.debug = 1;
  Spool(10, "ten");
  Spool(9, "nine");
  Spool(11, "");  // empty: disposed of, not printed
  Spool(12, "unmarked", false);
  WriteFile("ResidentFlash/KSPOOL/IN/13.f", "1");  // its job file vanished
  PrintSpooledJobs();
  EXPECT_EQ(Documents(), 2);
  EXPECT_EQ(InFolder(), std::vector<std::string>{"12"});
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/BACKUP/1"), "nine");
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/BACKUP/2"), "ten");
  EXPECT_FALSE(FileExists("ResidentFlash/LastDoc.txt"));
  PrintSpooledJobs();
  EXPECT_EQ(Documents(), 0);
}

// Jobs 1 to 5 fill copies 1 to 5, then the index goes from 6 back to 1. Job 6 therefore replaces
// copy 1 and leaves the index at 2.
TEST_F(SpoolStoreTest, DebugKeepsFiveBackupsInRotation) {
  Settings.debug = 1;
  for (unsigned n = 1; n <= 6; ++n) {
    Spool(n, "job " + std::to_string(n));
    PrintSpooledJobs();
  }
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/BACKUP/1"), "job 6");
  for (unsigned b = 2; b <= 5; ++b)
    EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/BACKUP/" + std::to_string(b)), "job " + std::to_string(b));
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/BACKUP/6"));
  EXPECT_EQ(spool.nBackupIndex, 2);
}

// The age check runs before each job, so it takes two: nothing is due before the first, while
// before the second the 6000 ms delay has passed the 5000 ms limit.
TEST_F(SpoolStoreTest, LongRunOfJobsKeepsTheLivenessFileFresh) {
  printer.startDocDelayMs = 6000;
  Spool(1, "slow");
  Spool(2, "slow");
  PrintSpooledJobs();
  EXPECT_EQ(Documents(), 2);
  EXPECT_TRUE(FileExists("KSpooler.liv"));
}

TEST_F(SpoolStoreTest, NothingStartsWhileAJobIsOpen) {
  Spool(1, "waits");
  render.jobContext.isOpen = 1;
  PrintSpooledJobs();
  render.jobContext.isOpen = 0;
  EXPECT_EQ(Documents(), 0);
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/1.f"));
}

TEST_F(SpoolStoreTest, ClearSpoolInEmptiesTheInputFolder) {
  Spool(1, "a");
  Spool(2, "b", false);
  ClearSpoolIn();
  EXPECT_TRUE(InFolder().empty());
}

// A full store: no job may be marked or half-written, FileNumber.txt keeps
// its number, and the failure is in the event log and on the status line.
TEST_F(SpoolStoreTest, AFullStoreStoresNoJobAndSaysSo) {
  Settings.lang = 0;
  WriteFile("ResidentFlash/FileNumber.txt", "41");
  WriteFile("temp1", "a job from the network");
  const std::string full = ce::host::RunFolder() + "/" + ce::host::kStoreFullFile;
  WriteHostFile(full);
  struct Case {
    const char* what;
    std::function<unsigned()> store;
  };
  const Case cases[] = {
      {"SpoolBuffer", [] { return SpoolBuffer("report", 6); }},
      {"SpoolFromTemp", [] { return SpoolFromTemp(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both rounds draw 42: the failed rewrite leaves 41 in FileNumber.txt, and no file of job 42
    // remains to be passed over.
    EXPECT_EQ(c.store(), 0u);
    EXPECT_EQ(InFolder(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile("ResidentFlash/FileNumber.txt"), "41") << "replaced whole or not at all";
    EXPECT_EQ(StatusLineText(), u"NO SPACE");
  }
  // Searched for instead of compared as a whole list, because the failed rewrite of FileNumber.txt
  // is reported too.
  const auto entries = LogEntries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "ERR |Job 42 not stored: no space"), entries.end())
      << ::testing::PrintToString(entries);

  std::filesystem::remove(full);
  EXPECT_EQ(SpoolFromTemp(0), 42u);
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/IN/42"), "a job from the network");
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/42.f"));
  EXPECT_EQ(ReadFile("ResidentFlash/FileNumber.txt"), "42");
}

// The status file on a full store: the old one stays whole (it was cut to
// nothing when it was rewritten in place), and the failure is said.
TEST_F(SpoolStoreTest, AFullStoreKeepsTheOldStatusFile) {
  Settings.lang = 0;
  CopyToField(shared.szPrintServerName, "KASSA-1");
  WritePrintServerName();
  const std::string old = ReadFile("ResidentFlash/KSPOOL/OUT/PrintServerName");
  // Stops the test here if the first write went wrong, since the later comparison with the old
  // content would then prove nothing.
  ASSERT_EQ(old.substr(0, 8), "KASSA-1\n");
  const std::string full = ce::host::RunFolder() + "/" + ce::host::kStoreFullFile;
  WriteHostFile(full);
  CopyToField(shared.szPrintServerName, "KASSA-2");
  WritePrintServerName();
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/OUT/PrintServerName"), old);
  EXPECT_EQ(StatusLineText(), u"NO SPACE");
  EXPECT_EQ(LogEntries(), std::vector<std::string>{"ERR |PrintServerName: no space"});

  std::filesystem::remove(full);
  WritePrintServerName();
  EXPECT_EQ(ReadFile("ResidentFlash/KSPOOL/OUT/PrintServerName").substr(0, 8), "KASSA-2\n");
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/OUT/PrintServerName.new"));
}

// What a job's files say while it prints: a spooler that dies now must not
// print it again at its next start. Either LastDoc.txt names it (the start
// removes it) or its marker is gone already (it is no waiting job).
struct PrintingState {
  bool lastDocNamesIt = false;
  bool markerLeft = false;
};

// Stands in for the render and takes a look at the disk from inside PrintJob. At that moment
// LastDoc.txt has been written or the marker dropped, but the job is not yet disposed of, which is
// just what a crash in print would leave behind.
class WatchingPrinter : public JobPrinter {
 public:
  explicit WatchingPrinter(std::function<PrintingState()> look) : look_(std::move(look)) {}
  bool IsBusy() const override { return false; }
  // The caller reads the file into this buffer before PrintJob, so it must not be resized in
  // between.
  std::uint8_t* OpenJob(long fileSize, unsigned* length) override {
    buffer_.resize(static_cast<std::size_t>(fileSize));
    *length = static_cast<unsigned>(fileSize);
    return buffer_.data();
  }
  // The length is the count of bytes really read, which can be less than the buffer holds.
  void PrintJob(unsigned length, JobKind) override {
    printed.emplace_back(reinterpret_cast<const char*>(buffer_.data()), length);
    states.push_back(look_());
  }
  std::vector<std::string> printed;
  std::vector<PrintingState> states;

 private:
  std::function<PrintingState()> look_;
  std::vector<std::uint8_t> buffer_;
};

// With room, LastDoc.txt names the path ending in "\7" and the marker may stay; on a full flash
// the marker must be gone before printing.
TEST_F(SpoolStoreTest, AJobInPrintIsNeverLeftToBePrintedAgain) {
  const std::string full = ce::host::RunFolder() + "/" + ce::host::kStoreFullFile;
  for (const bool flashFull : {false, true}) {
    SCOPED_TRACE(flashFull ? "full flash (LastDoc.txt cannot be written)" : "room on the flash");
    // Planted before the flash is made full, so that the job itself is complete in both rounds.
    Spool(7, "seven");
    if (flashFull) WriteHostFile(full);
    WatchingPrinter watcher([&] {
      return PrintingState{ReadFile("ResidentFlash/LastDoc.txt").find("\\7") != std::string::npos,
                           FileExists("ResidentFlash/KSPOOL/IN/7.f")};
    });
    SetJobPrinter(&watcher);
    PrintSpooledJobs();
    // The watcher ends with this round, so the store must not keep its pointer.
    SetJobPrinter(nullptr);
    // Removing a file that does not exist is no error, so this serves the round with room as well.
    std::filesystem::remove(full);
    ASSERT_EQ(watcher.printed, std::vector<std::string>{"seven"});
    EXPECT_TRUE(watcher.states[0].lastDocNamesIt || !watcher.states[0].markerLeft)
        << "a restart now would print job 7 a second time";
    EXPECT_EQ(InFolder(), std::vector<std::string>{});
  }
}

// A job file without its marker at the start is a job whose store was cut
// short (never acknowledged) or one printed on a full flash when the
// program stopped: it is removed, and said so; marked jobs and other names stay.
TEST_F(SpoolStoreTest, UnmarkedJobFilesAreRemovedAtTheStart) {
  // Jobs 3 and 5 go, logged in number order. DocText would stay even without its marker, as its
  // name gives number 0; "4.f" is likewise no job number.
  Spool(3, "printed on a full flash", false);
  Spool(4, "waiting");
  Spool(5, "half stored", false);
  WriteFile("ResidentFlash/KSPOOL/IN/DocText", "text");
  WriteFile("ResidentFlash/KSPOOL/IN/DocText.f", "1");
  RemoveUnmarkedJobs();
  EXPECT_EQ(InFolder(), (std::vector<std::string>{"4", "4.f", "DocText", "DocText.f"}));
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"REMV|\\RESIDENTFLASH\\KSPOOL\\IN\\3",
                                                    "REMV|\\RESIDENTFLASH\\KSPOOL\\IN\\5"}));
}

}  // namespace
}  // namespace spooler
