/*
 * Checks the settings report at two levels: as text from BuildSettingsReport, and as a job that
 * goes through the spool to a fake printer. The fixture puts known values into the global settings
 * and shared state, and each test then changes what it needs before it builds or spools the
 * report. Memory and storage figures depend on the machine, so the tests look for the labels
 * around them or compare only the parts before and after them. The last test follows the report
 * among other jobs and checks that each one is read in its own code page.
 */
#include "spooler/panel/settings_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/text_codec.h"
#include "spooler/base/settings.h"
#include "spooler/render/job_trace_recorder.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/spool/spool_store.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

class SettingsReportTest : public testing::SpoolerTest {
 protected:
  // Values not set here keep what the base fixture leaves, and the full English report below
  // relies on those too, for example on brightness 4 for "VERY BRIGHT". The number 0x1234 appears
  // in the report in decimal, as 4660.
  SettingsReportTest() {
    shared.strDeviceId = u"0A1B2C3D4E5";
    shared.nMacNumber = 0x1234;
    // The third field is the day of the week, so 3, 0, 7 means month 3 and day 7, printed as
    // "07.03".
    shared.stCurrentTime = ce::SYSTEMTIME{2026, 3, 0, 7, 9, 5, 4, 0};
    Settings.baudRate = 9600;
    CopyToField(Settings.parity, "EVEN");
    CopyToField(Settings.ipAddress, "127.0.0.5");
    Settings.sumLen = 8000;  // one metre
  }
  // Converts back to UTF-8 so that the expected Russian texts can be written as ordinary literals.
  std::string Report() { return ce::text::Utf8FromCp1251(BuildSettingsReport()); }
};

bool Holds(const std::string& report, const std::string& piece) {
  return report.find(piece) != std::string::npos;
}

TEST_F(SettingsReportTest, EnglishReportInTheOrderOfItsPieces) {
  Settings.lang = 0;
  const std::string report = Report();
  // The gaps between the pieces are where the free and total figures stand.
  const char* pieces[] = {
      "\x1b"
      "E07.03.2026 09:05:04\r\n\x1b"
      "4PLOVEN-600 Ver.1.50\nFabricNum=0A1B2C3D4E5 (4660)\n\x1b"
      "5",
      "\nFLASH free/total=", "RAM free/total  =", "FILE free/total =",
      "Mileage(m)=1.000\r\n\nThe current parameters are:\r\n\r\nLANGUAGE=ENGLISH\r\n"
      "Com-port setup:\r\n   Baudrate=9600\r\n   Bits=8\r\n   StopBits=1\r\n   Parity=EVEN\r\n"
      "   Flow control=\r\n   Scaner Mode=0\r\nNetwork setup:\r\n   DHCP enabled\r\n"
      "   IP address=127.0.0.5\r\n   MASK=\r\n   GATE=\r\nQuality=Draft\r\n"
      "Brightness=VERY BRIGHT\r\nCutting=FULL\r\nEnd paper sensor=OFF\r\nDEBUG=OFF\r\n"
      "LONG TESTING=OFF\r\n-----------------------------\r\n\r\n\r\n"};
  std::size_t at = 0;
  for (const char* piece : pieces) {
    const std::size_t found = report.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n in \n" << report;
    // The next search starts where this piece was found, so a piece that appears only earlier in
    // the report fails the test.
    at = found;
  }
  EXPECT_EQ(report.substr(report.size() - 4), "\r\n\r\n");
}

// The DHCP and address lines have a single text for both languages, so they are expected in
// English although lang is 1.
TEST_F(SettingsReportTest, RussianReportKeepsTheNetworkLinesInEnglish) {
  Settings.lang = 1;
  Settings.dhcp = 0;
  const std::string report = Report();
  for (const char* piece :
       {"Зав.номер=0A1B2C3D4E5 (4660)\n", "Пробег(m)=1.000\r\n", "LANGUAGE=RUSSIAN\r\n",
        "   Скорость=9600\r\n", "   Четность=EVEN\r\n", "   DHCP disabled\r\n", "   IP address=127.0.0.5\r\n",
        "Режим печати=Быстро\r\n", "Яркость печати=Очень ярко\r\n", "Отрезка=Полная отрезка\r\n",
        "Тестовый прогон=выключен\r\n"})
    EXPECT_TRUE(Holds(report, piece)) << piece;
}

// The present text spans two neighbouring lines, which also proves that nothing was printed
// between them.
struct ValueCase {
  int brightness;
  int cutting;
  const char* present;
  const char* absent;
};

TEST_F(SettingsReportTest, LinesChosenByValueAndNoneOutsideTheTable) {
  Settings.lang = 0;
  // Brightness 5 is outside its table, so the cutting line follows the quality line directly;
  // cutting 7 likewise lets the paper sensor line follow brightness. In the first case the absent
  // text "BRIGHT\r\n" rules out both BRIGHT and VERY BRIGHT.
  const ValueCase cases[] = {
      {1, 0, "Brightness=NORMAL\r\nCutting=Without CUT\r\n", "BRIGHT\r\n"},
      {5, 2, "Quality=Draft\r\nCutting=PARTIAL\r\n", "Brightness="},
      {0, 7, "Brightness=WEAK\r\nEnd paper", "Cutting="},
  };
  for (const ValueCase& c : cases) {
    Settings.brightness = c.brightness;
    Settings.cutSheetFeederMode = static_cast<std::int16_t>(c.cutting);
    const std::string report = Report();
    EXPECT_TRUE(Holds(report, c.present)) << c.present;
    EXPECT_FALSE(Holds(report, c.absent)) << c.absent;
  }
}

TEST_F(SettingsReportTest, IsSpooledWithItsZeroByte) {
  Settings.lang = 0;
  shared.bMenuActive = 1;  // never ready from the menu: the timer prints it
  // The incoming folder is made here, before anything is spooled into it.
  std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/KSPOOL/IN");
  PrintSettingsReport();
  const std::string job = ReadFile("ResidentFlash/KSPOOL/IN/1");
  // The memory figures move between two readings; the rest is the report.
  const std::string report = BuildSettingsReport();
  // Must stop the test on an empty job, because back() on an empty string is undefined.
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(job.back(), '\0');
  const std::size_t mileage = report.find("Mileage");
  // The position is counted from the end of the job, less its zero byte, because figures above
  // this line may differ in width between the two reports. The zero is added as std::string(1,
  // '\0') since a "\0" literal would append nothing.
  EXPECT_EQ(job.substr(job.size() - 1 - (report.size() - mileage)),
            report.substr(mileage) + std::string(1, '\0'));
  // These 40 bytes end inside the version line, well before the first memory figure.
  EXPECT_EQ(job.substr(0, 40), report.substr(0, 40));
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/1.f"));
}

// Jobs that reach the spool while the menu is open print before or after
// the report when it closes. Each prints as what it is: a received job with
// escape sequences reads code page 866, the report Windows-1251, whichever
// order they print in.
TEST_F(SettingsReportTest, JobsAroundTheReportKeepTheirOwnCodePages) {
  testing::FakePrinter printer;
  CreatePageSurface();
  std::vector<std::string> texts;  // the text of each printed job
  // Called with the trace of a job as JSON; joining its text steps gives the printed words without
  // positions or other steps. The lambda holds texts by reference, so texts is declared first and
  // outlives the recorder.
  JobTraceRecorder recorder{[&texts](const std::string& trace, std::int64_t) {
    std::string text;
    const nlohmann::json parsed = nlohmann::json::parse(trace);
    for (const auto& step : parsed["steps"])
      if (step["kind"] == "text") text += step["text"].get<std::string>();
    texts.push_back(text);
  }};
  render.pJobObserver = &recorder;
  for (const char* folder : {"KSPOOL", "KSPOOL/IN", "KSPOOL/OUT", "KSPOOL/BACKUP"})
    std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/" + folder);

  Settings.lang = 1;
  Settings.cutSheetFeederMode = 0;
  // Keeps the report from printing at once, so that all three jobs are waiting when printing
  // starts.
  shared.bMenuActive = 1;
  // The bytes 0x80 and 0xA0 are letters in code page 866 but a different letter and a no-break
  // space in Windows-1251, so a job read in the wrong code page shows in the text.
  const std::string received =
      "\x1b"
      "E\x80\xA0\r\n";  // "Аа" in code page 866
  ASSERT_EQ(SpoolBuffer(received.data(), received.size()), 1u);
  PrintSettingsReport();
  // Number 3 shows that the report took number 2, between the two received jobs.
  ASSERT_EQ(SpoolBuffer(received.data(), received.size()), 3u);
  shared.bMenuActive = 0;
  PrintSpooledJobs();
  // Detached before the checks, since the recorder is a local object and a failed ASSERT leaves
  // the function at once.
  render.pJobObserver = nullptr;

  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Аа") << "received before the report";
  EXPECT_TRUE(Holds(texts[1], "Текущие настройки:")) << texts[1];
  EXPECT_TRUE(Holds(texts[1], "Скорость=9600")) << texts[1];
  EXPECT_EQ(texts[2], "Аа") << "received after the report";
  // The mark of the report must not remain set after the last job, or it could carry over to a
  // later one.
  EXPECT_EQ(render.menuPrintout, 0);
}

}  // namespace
}  // namespace spooler
