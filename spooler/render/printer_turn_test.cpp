#include "spooler/render/printer_turn.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "spooler/testing/spooler_fixture.h"

namespace spooler::testing {
namespace {

// A printer turn whose key images are "printed" into a list: the file each
// print found, by its content ("keys.bmp: first"), beside the turn's other
// events as the test notes them.
class PrinterTurnTest : public SpoolerTest {
 protected:
  PrinterTurnTest()
      : turn_([this](const char16_t* path) {
          const std::string name = std::u16string(path) == kKeyImagePath ? "keys.bmp" : "keys-waiting.bmp";
          Note(name + ": " + ReadFile(name));
        }) {}

  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The intake's part: the received image stored as "\keys.bmp", then the turn.
  void ReceiveKeyImage(const std::string& content) {
    WriteFile("keys.bmp", content);
    turn_.PrintKeyImage();
  }

  PrinterTurn turn_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(PrinterTurnTest, AKeyImagePrintsAtOnceWhenThePrinterIsFree) {
  ReceiveKeyImage("first");
  EXPECT_EQ(Events(), std::vector<std::string>{"keys.bmp: first"});
  ASSERT_TRUE(turn_.TryTake()) << "the key image gave the printer back";
  EXPECT_FALSE(turn_.TryTake());
  turn_.Release();
}

// A job holds the printer: the key image received meanwhile waits aside and
// prints when the job ends, before the next job, which waits for it.
TEST_F(PrinterTurnTest, AKeyImageDuringAJobPrintsAfterItAndBeforeTheNext) {
  turn_.Take();
  Note("job 1");
  ReceiveKeyImage("first");
  EXPECT_EQ(Events(), std::vector<std::string>{"job 1"}) << "nothing printed over the job";
  EXPECT_FALSE(FileExists("keys.bmp"));
  EXPECT_EQ(ReadFile("keys-waiting.bmp"), "first");
  EXPECT_FALSE(turn_.TryTake()) << "a panel command finds the printer busy";

  std::thread nextJob([this] {
    turn_.Take();
    Note("job 2");
    turn_.Release();
  });
  turn_.Release();
  nextJob.join();
  EXPECT_EQ(Events(), (std::vector<std::string>{"job 1", "keys-waiting.bmp: first", "job 2"}));
  EXPECT_FALSE(FileExists("keys-waiting.bmp"));
}

// Two key images during one job both print, in the order received; the
// intake of the second goes on only once the first has printed.
TEST_F(PrinterTurnTest, TwoKeyImagesDuringAJobBothPrintInOrder) {
  turn_.Take();
  ReceiveKeyImage("first");
  std::thread secondIntake([this] {
    ReceiveKeyImage("second");
    Note("second received");
  });
  // The second intake may be waiting already or may come only now: either
  // way nothing overtakes the first image.
  turn_.Release();
  secondIntake.join();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"keys-waiting.bmp: first", "keys.bmp: second", "second received"}));
  EXPECT_EQ(ReadFile("keys.bmp"), "second") << "the last image received stays stored";
  ASSERT_TRUE(turn_.TryTake());
  turn_.Release();
}

}  // namespace
}  // namespace spooler::testing
