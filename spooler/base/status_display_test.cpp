/*
 * Sets the sensor byte of a fake printer, runs CheckPrinterState and compares its result, the
 * status line text and the commands the printer recorded. The last sensors and the alarm flag
 * carry over from one check to the next, so the order of calls within a test matters. Take returns
 * the recorded commands and empties the record.
 */
#include "spooler/base/status_display.h"

#include <gtest/gtest.h>

#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/program/print_timer.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using testing::FakePrinter;

class PrinterStateTest : public testing::SpoolerTest {
 protected:
  FakePrinter printer;
};

TEST_F(PrinterStateTest, SensorsChooseTheTextTheAlarmAndTheResult) {
  struct Case {
    int lang;
    std::uint8_t sensors;
    int endPaperSensor;
    const char16_t* text;
    bool ready;
    const char* calls;
  };
  constexpr std::uint8_t kLidOpen = 0x00;
  constexpr std::uint8_t kBreak = FakePrinter::kReady | pagedrv::STATUS_PAPER_BREAK;
  constexpr std::uint8_t kNearEnd = FakePrinter::kReady | pagedrv::STATUS_PAPER_NEAR_END;
  // An open lid wins over a paper break, as the fourth case sets both and expects the lid text.
  // Near-end paper counts only with endPaperSensor set, and changes the indicators without a
  // sound.
  const Case cases[] = {
      {0, FakePrinter::kReady, 0, u"READY", true, "Indicators 2,1"},
      {1, FakePrinter::kReady, 0, u"ГОТОВ", true, "Indicators 2,1"},
      {1, kLidOpen, 0, u"ОТКРЫТА КРЫШКА !", false, "Sound 2; Indicators 1,1"},
      {0, kLidOpen | pagedrv::STATUS_PAPER_BREAK, 0, u"LID IS OPENED !", false, "Sound 2; Indicators 1,1"},
      {0, kBreak, 0, u"BREAK OF PAPER !", false, "Sound 2; Indicators 1,1"},
      {1, kBreak, 0, u"ОБРЫВ БУМАГИ !", false, "Sound 2; Indicators 1,1"},
      {0, kNearEnd, 1, u"END OF PAPER !", false, "Indicators 1,1"},
      {1, kNearEnd, 1, u"КОНЕЦ БУМАГИ !", false, "Indicators 1,1"},
      {0, kNearEnd, 0, u"READY", true, "Indicators 2,1"},  // the sensor is not used
  };
  for (const Case& c : cases) {
    // Each case starts with nothing remembered, on the same printer.
    shared.Reset();
    shared.dcPrinter = &printer;
    Settings.lang = c.lang;
    Settings.endPaperSensor = c.endPaperSensor;
    printer.steadySensors = c.sensors;
    // Drops earlier commands, so that the comparison below sees only those of this check.
    printer.Take();
    EXPECT_EQ(CheckPrinterState(0), c.ready) << int{c.sensors};
    EXPECT_EQ(StatusLineText(), c.text) << int{c.sensors};
    EXPECT_EQ(printer.Take(), c.calls) << int{c.sensors};
  }
}

TEST_F(PrinterStateTest, AFaultIsSignalledOnceAndTheRestoredPaperClearsIt) {
  printer.steadySensors = FakePrinter::kReady | pagedrv::STATUS_PAPER_BREAK;
  EXPECT_FALSE(CheckPrinterState(0));
  EXPECT_EQ(shared.bPaperAlarm.load(), 1);
  // Unchanged sensors are not evaluated again: nothing is sent, and the
  // print path's own wait holds the job.
  printer.Take();
  EXPECT_TRUE(CheckPrinterState(0));
  EXPECT_EQ(printer.Take(), "");
  // A forced check evaluates again but signals the alarm only once.
  EXPECT_FALSE(CheckPrinterState(1));
  // No "Indicators 1,1" here, because bPaperAlarm is still 1 from the first check; only the sound
  // repeats.
  EXPECT_EQ(printer.Take(), "Sound 2");

  printer.steadySensors = FakePrinter::kReady;
  EXPECT_TRUE(CheckPrinterState(0));
  EXPECT_EQ(printer.Take(), "Indicators 2,1");
  EXPECT_EQ(StatusLineText(), u"ГОТОВ");
  EXPECT_EQ(shared.bPaperAlarm.load(), 0);
}

TEST_F(PrinterStateTest, WithoutPrinterNothingIsReadyAndTheFaultShowsAfterTheAnnouncements) {
  printer.Detach();
  // While announcements remain, the check still fails but leaves the status line empty.
  shared.nAnnounceCount = 2;
  EXPECT_FALSE(CheckPrinterState(1));
  EXPECT_EQ(StatusLineText(), u"");
  shared.nAnnounceCount = 0;
  EXPECT_FALSE(CheckPrinterState(1));
  EXPECT_EQ(StatusLineText(), u"FATAL ERROR!");
  EXPECT_EQ(printer.statusReads, 0);
}

TEST_F(PrinterStateTest, MenuOwnsTheScreen) {
  ShowStatusLine(u"READY");
  shared.bMenuActive = 1;
  ShowStatusLine(u"RECEIVE OVER IP");
  // Even a forced check returns false under the menu, before it reads the sensors.
  EXPECT_FALSE(CheckPrinterState(1));
  shared.bMenuActive = 0;
  // The text shown during the menu was dropped, not kept for later.
  EXPECT_EQ(StatusLineText(), u"READY");
  EXPECT_EQ(printer.statusReads, 0);
}

TEST_F(PrinterStateTest, LongTestHasItsOwnReadyText) {
  shared.bLongTest = 1;
  Settings.lang = 0;
  EXPECT_TRUE(CheckPrinterState(1));
  EXPECT_EQ(StatusLineText(), u"LONG TESTING");
  Settings.lang = 1;
  // The sensors have not changed since the last check, so only a forced one writes the text in the
  // new language.
  EXPECT_TRUE(CheckPrinterState(1));
  EXPECT_EQ(StatusLineText(), u"ТЕСТ - ПРОГОН");
  shared.bLongTest = 0;
}

}  // namespace
}  // namespace spooler
