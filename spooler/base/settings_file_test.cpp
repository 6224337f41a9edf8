/*
 * Checks the settings file on disk: what a read takes into Settings, what canonical text it writes
 * back, and what is on file after a write that fails or is cut off. The reading tests put raw text
 * on file, call ReadSettings and compare the model or the rewritten text. The tests of the printed
 * total depend on the order of calls: WriteSettings records the open file and the place of the
 * digits, and the next WritePrintedTotal decides from that record whether it may write in place.
 * The last test forks writers and kills them.
 */
#include "spooler/base/settings_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/kernel/device_root.h"
#include "spooler/base/settings.h"
#include "spooler/testing/spooler_fixture.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {
namespace {

using testing::InitialSettingsText;

class SettingsFileTest : public testing::SpoolerTest {
 protected:
  // ReadSettings also rewrites the file, so SettingsText() after this gives the canonical text and
  // not the text passed in.
  void ReadFrom(const std::string& text) {
    WriteFile("ResidentFlash/CFG.ini", text);
    ReadSettings();
  }
  std::string SettingsText() const { return ReadFile("ResidentFlash/CFG.ini"); }
};

TEST_F(SettingsFileTest, OnlyLanguageLineSwitchesToEnglishAndWritesEveryKey) {
  ReadFrom("LANG=0\n");
  EXPECT_EQ(Settings.lang, 0);
  std::string expected = InitialSettingsText();
  expected.replace(0, 7, "LANG=0\n");
  EXPECT_EQ(SettingsText(), expected);
}

TEST_F(SettingsFileTest, MissingFileIsLoggedAndNotCreated) {
  Settings.baudRate = 9600;
  ReadSettings();
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.ini"));
  EXPECT_EQ(Settings.baudRate, 9600);
  ASSERT_EQ(LogEntries().size(), 1u);
  EXPECT_EQ(LogEntries()[0], "FAIL|Could not open file CFG.ini");
}

TEST_F(SettingsFileTest, FileThatCannotBeWrittenIsLogged) {
  // A directory with the file's name cannot be replaced by renaming a file over it, which makes
  // the write fail.
  std::filesystem::create_directories(root_.ObjectStore() + "/ResidentFlash/CFG.ini");
  WriteSettings();
  ASSERT_EQ(LogEntries().size(), 1u);
  EXPECT_EQ(LogEntries()[0], "FAIL|Could not write file CFG.ini");
}

TEST_F(SettingsFileTest, ValuesAreCutToTheirFields) {
  // ipGate follows ipMask in the model and no IPGATE line fills it, so a character written past
  // the end of ipMask would show there.
  ReadFrom("IPMASKA=" + std::string(40, '9') + "\nSTOPBITS=1.5555\nPARITY=NONEXISTENT\nFLOWCONTROL=" +
           std::string(300, 'F') + "\nPROGRAM=" + std::string(400, 'p') + "\n");
  EXPECT_EQ(std::string(Settings.ipMask), std::string(31, '9'));
  EXPECT_STREQ(Settings.stopBits, "1.5");
  EXPECT_STREQ(Settings.parity, "NONEXIS");
  EXPECT_EQ(std::string(Settings.flowControl), std::string(15, 'F'));
  EXPECT_EQ(std::string(Settings.program), std::string(255, 'P')) << "PROGRAM is kept in upper case";
  EXPECT_STREQ(Settings.ipGate, "") << "the field after IPMASKA was overwritten";
  EXPECT_NE(SettingsText().find("IPMASKA=" + std::string(31, '9') + "\nIPGATE=\n"), std::string::npos);
}

TEST_F(SettingsFileTest, NumbersTakeTheirLeadingDigitsAndWidth) {
  // 65538 is 0x10002, whose low 16 bits are 2. 4294967295 is 0xFFFFFFFF, whose low 16 bits 0xFFFF
  // read as -1. The BRIGHTNESS number stops at the limit 0xFFFFFFFF, which is -1 in a signed
  // 32-bit field.
  ReadFrom(
      "BAUDRATE=9600 baud\nBITS=seven\nBCPRINT=65538\nCUTSHEETFEEDERMODE=4294967295\n"
      "SUMLEN=4000000000\nBRIGHTNESS=99999999999999\n");
  EXPECT_EQ(Settings.baudRate, 9600);
  EXPECT_EQ(Settings.bits, 0);
  EXPECT_EQ(Settings.bcPrint, 2) << "BCPRINT keeps the low 16 bits";
  EXPECT_EQ(Settings.cutSheetFeederMode, -1);
  EXPECT_EQ(Settings.sumLen, 4000000000u);
  EXPECT_EQ(Settings.brightness, -1) << "a number beyond 32 bits takes the limit";
  EXPECT_NE(SettingsText().find("CUTSHEETFEEDERMODE=4294967295\n"), std::string::npos)
      << "16-bit fields are written widened with their sign";
  EXPECT_NE(SettingsText().find("SUMLEN=4000000000\n"), std::string::npos);
}

TEST_F(SettingsFileTest, KeysMatchWholeNamesAndTheLastValueWins) {
  // A key counts only when '=' follows it directly: LOGO_FILE has '_' after LOGO and LANGUAGE has
  // 'U' after LANG, so neither changes a setting.
  ReadFrom("LOGO_FILE=LOGO7.bmp\nLOGO=5\nLANG=0\nLANG=3\nLANGUAGE=7\nBITS 7\nbaudrate=300\n");
  EXPECT_EQ(Settings.logo, 5) << "LOGO_FILE is no LOGO line";
  EXPECT_EQ(Settings.lang, 3);
  EXPECT_EQ(Settings.bits, 8) << "a line without '=' is ignored";
  EXPECT_EQ(Settings.baudRate, 115200) << "keys are case-sensitive";
}

TEST_F(SettingsFileTest, LastLineWithoutLineFeedKeepsItsLastCharacter) {
  ReadFrom("LANG=0\nBAUDRATE=9600");
  EXPECT_EQ(Settings.baudRate, 9600);
}

TEST_F(SettingsFileTest, CarriageReturnsOfAForeignEditorAreDropped) {
  ReadFrom("PARITY=EVEN\r\nIPADDRESS=10.0.0.7\r\n");
  EXPECT_STREQ(Settings.parity, "EVEN");
  EXPECT_STREQ(Settings.ipAddress, "10.0.0.7");
}

// A value read with a CR at its end was written back as "...\r\n", which
// the next read took without it: the settings changed at the next start.
TEST_F(SettingsFileTest, NoValueKeepsACarriageReturnThatTheNextReadWouldDrop) {
  struct Case {
    std::string file;
    const char* parity;
  };
  // MARKED and its CR fill the 7 characters of the field, so the cut drops the X and leaves the CR
  // last, where it is removed. The explicit length 15 keeps the bytes from the NUL on in the
  // string.
  const Case cases[] = {
      {"PARITY=EVEN\r", "EVEN"},                        // the last line feed lost
      {"PARITY=EVEN\r\r\n", "EVEN"},                    // one CR more than a foreign editor's
      {std::string("PARITY=EVEN\r\0X\n", 15), "EVEN"},  // a CR before a NUL
      {"PARITY=MARKED\rX\n", "MARKED"},                 // a CR at the cut (7 characters)
      {"PARITY=E\rV\n", "E\rV"},                        // a CR inside stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.file));
    Settings.Reset();
    ReadFrom(c.file);
    EXPECT_STREQ(Settings.parity, c.parity);
    const std::string written = SettingsText();
    ReadSettings();
    EXPECT_EQ(SettingsText(), written);
  }
}

TEST_F(SettingsFileTest, JunkFileLeavesInitialValuesAndIsRewrittenCanonically) {
  std::string junk;
  // Since 167 is odd, each run of 256 steps gives every byte value once, NUL, CR and line feed
  // included.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 167 + 13) & 0xFF));
  junk += std::string(5000, 'A') + "LANG=0\n";  // a key deep inside an overlong line is no key
  junk += std::string("PARITY=ODD\0EVEN\n", 16);
  junk += "=\n\n\nX\n";
  ReadFrom(junk);
  EXPECT_EQ(Settings.lang, 1);
  EXPECT_STREQ(Settings.parity, "ODD") << "a NUL ends the value";
  std::string expected = InitialSettingsText();
  expected.replace(expected.find("PARITY=NONE"), 11, "PARITY=ODD");
  EXPECT_EQ(SettingsText(), expected);
}

TEST_F(SettingsFileTest, LogoFilesAreListedAfterTheKeysAndNotReadBack) {
  CopyToField(shared.LogoList[0], "LOGO1.bmp");
  CopyToField(shared.LogoList[1], "LOGO2.bmp");
  shared.nLogoCount = 2;
  WriteSettings();
  EXPECT_EQ(SettingsText(), InitialSettingsText() + "LOGO_FILE=LOGO1.bmp\nLOGO_FILE=LOGO2.bmp\n");
  shared.nLogoCount = 0;
  ReadSettings();
  EXPECT_EQ(SettingsText(), InitialSettingsText());
}

TEST_F(SettingsFileTest, EveryValueSurvivesAWriteAndARead) {
  Settings.lang = 0;
  Settings.baudRate = 19200;
  Settings.bits = 7;
  CopyToField(Settings.stopBits, "2");
  CopyToField(Settings.parity, "MARK");
  CopyToField(Settings.flowControl, "NO FLOW CONTROL");
  // Written widened as 4294967295; the read keeps the low 16 bits, 0xFFFF, and so gets -1 again.
  Settings.bcPrint = -1;
  Settings.dhcp = 0;
  CopyToField(Settings.ipAddress, "10.1.2.3");
  CopyToField(Settings.ipMask, "255.255.0.0");
  CopyToField(Settings.ipGate, "10.1.0.1");
  Settings.brightness = 0;
  Settings.cutSheetFeederMode = 2;
  Settings.endPaperSensor = 1;
  Settings.logo = 7;
  Settings.beepsBefore = 3;
  Settings.beepsAfter = 4;
  CopyToField(Settings.program, "\\RESIDENTFLASH\\TOOLS\\APP.EXE -X");
  Settings.debug = 1;
  Settings.sumLen = 123456789;
  WriteSettings();
  const std::string written = SettingsText();
  const SettingsModel before = Settings;
  Settings.Reset();
  shared.Reset();
  ReadSettings();
  EXPECT_EQ(SettingsText(), written);
  EXPECT_EQ(Settings.bcPrint, before.bcPrint);
  EXPECT_EQ(Settings.dhcp, 0);
  EXPECT_STREQ(Settings.flowControl, before.flowControl);
  EXPECT_STREQ(Settings.program, before.program);
  EXPECT_EQ(Settings.sumLen, before.sumLen);
}

// The initial file with the printed total `total`.
std::string InitialWithTotal(std::uint64_t total) {
  std::string text = InitialSettingsText();
  text.replace(text.find("SUMLEN=0\n"), 9, "SUMLEN=" + std::to_string(total) + "\n");
  return text;
}

// A total put in place keeps the inode, while a whole write renames a new file into place. A path
// that stat cannot reach gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(SettingsFileTest, ThePrintedTotalLeavesTheWholeFileWhateverHappenedToItBefore) {
  const std::string path = root_.ObjectStore() + "/ResidentFlash/CFG.ini";
  struct Case {
    const char* what;
    std::uint32_t before, after;
    std::function<void()> meanwhile;
  };
  // 12345 to 12999 keeps five digits and can go in place; 99999 to 100001 gains one and 100001 to
  // 7 loses five, so both need a whole write. From 500 to 600 the length stays the same, so only
  // the changed state of the file can force the whole write there.
  const std::vector<Case> cases = {
      {"nothing: the digits are put in place", 12345, 12999, [] {}},
      {"a longer number", 99999, 100001, [] {}},
      {"a shorter number", 100001, 7, [] {}},
      {"the file replaced by another one", 500, 600,
       [&] {
         WriteFile("ResidentFlash/other.ini", "LANG=0\n");
         std::filesystem::rename(root_.ObjectStore() + "/ResidentFlash/other.ini", path);
       }},
      {"the file deleted", 500, 600, [&] { std::filesystem::remove(path); }},
      {"the file rewritten by someone else", 500, 600,
       [&] { WriteFile("ResidentFlash/CFG.ini", "SUMLEN=9\n"); }},
      {"the file cut short", 500, 600, [&] { std::filesystem::resize_file(path, 40); }},
  };
  for (const Case& c : cases) {
    Settings.sumLen = c.before;
    WriteSettings();
    const ino_t written = InodeOf(path);
    c.meanwhile();
    Settings.sumLen = c.after;
    WritePrintedTotal();
    EXPECT_EQ(SettingsText(), InitialWithTotal(c.after)) << c.what;
    if (std::string(c.what).rfind("nothing", 0) == 0) {
      EXPECT_EQ(InodeOf(path), written) << "the same file, rewritten in place";
    }
  }
  EXPECT_TRUE(LogEntries().empty());
}

TEST_F(SettingsFileTest, ThePrintedTotalGoesToTheFileOfTheCurrentDeviceRoot) {
  Settings.sumLen = 500;
  WriteSettings();
  {
    // 500 and 600 have as many digits and the old file is untouched, so only the root generation
    // keeps the total from going into the first root's file.
    const ce::testing::TempDeviceRoot other;
    Settings.sumLen = 600;
    WritePrintedTotal();
    EXPECT_EQ(other.ReadObjectStoreFile("ResidentFlash/CFG.ini"), InitialWithTotal(600));
  }
  ce::host::SetDeviceRoot(root_.Path());
  EXPECT_EQ(SettingsText(), InitialWithTotal(500));
}

TEST_F(SettingsFileTest, AFullStoreKeepsTheOldFileWholeAndSaysSo) {
  Settings.sumLen = 900;
  WriteSettings();
  const std::string full = ce::host::RunFolder() + "/store-full";
  std::ofstream(full).put('x');
  Settings.sumLen = 1200;  // one digit more: the whole file must be written
  WritePrintedTotal();
  EXPECT_EQ(SettingsText(), InitialWithTotal(900));
  ASSERT_EQ(LogEntries().size(), 1u);
  EXPECT_EQ(LogEntries()[0], "FAIL|Could not write file CFG.ini");
  Settings.beepsAfter = 3;
  WriteSettings();
  EXPECT_EQ(SettingsText(), InitialWithTotal(900));

  std::filesystem::remove(full);
  Settings.beepsAfter = 0;
  Settings.sumLen = 1300;
  // The failed writes had already dropped the open file, so this total is written whole.
  WritePrintedTotal();
  EXPECT_EQ(SettingsText(), InitialWithTotal(1300));
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.ini.new"));
}

// A writer killed at random moments while it writes totals, in place and
// whole: the file it leaves is always a whole settings file holding the
// last total it finished or the one it was writing.
TEST_F(SettingsFileTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  WriteSettings();
  std::mt19937 random(16);
  std::uint64_t onFile = 0;
  int acknowledged = 0;
  // The starts are 960, 9960, 99960, 999960 and 9999960 in turn, each 40 totals short of another
  // digit.
  for (int round = 0; round < 30; ++round) {
    // Each round crosses from one count of digits to the next.
    const std::uint32_t start = static_cast<std::uint32_t>(std::pow(10, 3 + round % 5)) - 40;
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    // The child inherits the record of the parent's write above, whose total has one digit, so its
    // first total is written whole and the child then keeps a record of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(done[0]);
      for (std::uint32_t total = start;; ++total) {
        Settings.sumLen = total;
        if (total % 7 == 0) {
          WriteSettings();
        } else {
          WritePrintedTotal();
        }
        // Reported only after the write has returned, so a total read from the pipe was finished.
        // _exit keeps the child out of the parent's test clean-up.
        if (::write(done[1], &total, sizeof total) != sizeof total) ::_exit(1);
      }
    }
    ::close(done[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::int64_t last = -1;
    // Reading stops at end of file, as the parent has closed its write end and the child's went
    // with the process.
    std::uint32_t total = 0;
    while (::read(done[0], &total, sizeof total) == sizeof total) last = total;
    ::close(done[0]);

    const std::string text = SettingsText();
    std::vector<std::uint64_t> allowed;
    // After a report of 999 the file may hold 999, or 1000 when the kill came during the next
    // write or before its report. Without a report it holds what the previous round left or the
    // first total of this one.
    if (last >= 0) {
      allowed = {static_cast<std::uint64_t>(last), static_cast<std::uint64_t>(last) + 1};
      ++acknowledged;
    } else {
      allowed = {onFile, start};
    }
    bool whole = false;
    for (std::uint64_t value : allowed) {
      // The whole text is compared, so a cut or mixed file matches neither value. The value that
      // matches is carried into the next round.
      if (text == InitialWithTotal(value)) {
        whole = true;
        onFile = value;
      }
    }
    ASSERT_TRUE(whole) << "round " << round << ", last total written " << last << ":\n" << text;
  }
  EXPECT_GT(acknowledged, 0) << "no writer got a total written before it was killed";
}

}  // namespace
}  // namespace spooler
