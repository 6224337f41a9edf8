/*
 * Checks how a remote settings record is stored, compared and installed, and what the settings
 * reply contains. The first fixture puts a counting window in shared.hMainWnd and writes the
 * initial settings file; a test then sends a variant of that text through Apply and looks at the
 * files, the Settings object, the status line and the number of close messages. A CFG.in_ left
 * behind shows that nothing was installed, since installing renames it over CFG.ini. The reply
 * tests need neither window nor record and use a fixture of their own.
 */
#include "spooler/spool/remote_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/window/window.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/status_display.h"
#include "spooler/program/main_window.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using testing::InitialSettingsText;

// Outlives the single tests, so SetUp puts it back to zero.
std::atomic<int> closeMessages{0};

ce::LRESULT RecordingWndProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  // Answered here and not passed on, because DefWindowProcW would destroy the window, which
  // TearDown still has to do.
  if (message == ce::WM_CLOSE) {
    ++closeMessages;
    return 0;
  }
  return ce::DefWindowProcW(window, message, wParam, lParam);
}

// A stand-in for the main window that counts the close messages it gets.
class RemoteSettingsTest : public testing::SpoolerTest {
 protected:
  void SetUp() override {
    // A window class name can be registered only once in a process, so the static keeps the result
    // for the tests that follow.
    static const bool registered = [] {
      ce::WNDCLASSW windowClass{};
      windowClass.lpfnWndProc = RecordingWndProc;
      windowClass.lpszClassName = u"RemoteSettingsTestWindow";
      return ce::RegisterClassW(&windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
    shared.hMainWnd = ce::CreateWindowExW(0, u"RemoteSettingsTestWindow", u"test", 0, 0, 0, 10, 10, nullptr,
                                          nullptr, nullptr, nullptr);
    ASSERT_NE(shared.hMainWnd, nullptr);
    closeMessages = 0;
    WriteFile("ResidentFlash/CFG.ini", InitialSettingsText());
  }
  void TearDown() override {
    ce::DestroyWindow(shared.hMainWnd);
    // Cleared so that no later code posts to a window that is gone.
    shared.hMainWnd = nullptr;
  }

  // The record as the raw print port passes it: 0x13 0x12, two bytes that
  // are not interpreted, the text, and two bytes the count leaves out.
  static std::vector<ce::BYTE> Record(const std::string& text) {
    // Four bytes of head and two of tail surround the text, which matches the n - 6 bytes that
    // ApplyRemoteSettings writes from offset 4.
    std::vector<ce::BYTE> record(text.size() + 6);
    const ce::BYTE head[] = {0x13, 0x12, 0xAA, 0xBB};
    std::memcpy(record.data(), head, sizeof head);
    if (!text.empty()) std::memcpy(record.data() + 4, text.data(), text.size());
    // Nonzero filler: a wrong count would carry it into CFG.in_, where the comparison with the
    // expected text would fail.
    record[text.size() + 4] = 0xCC;
    record[text.size() + 5] = 0xDD;
    return record;
  }
  void Apply(const std::string& text) {
    const std::vector<ce::BYTE> record = Record(text);
    ApplyRemoteSettings(record.data(), static_cast<int>(record.size()));
  }
  // Replaces the value up to the line's end and leaves the newline. The "=" keeps LOGO from
  // matching LOGO_FILE. The key must be in the initial text, otherwise replace throws
  // out_of_range.
  static std::string With(const char* key, const char* value) {
    std::string text = InitialSettingsText();
    const std::size_t at = text.find(std::string(key) + "=");
    const std::size_t end = text.find('\n', at);
    return text.replace(at, end - at, std::string(key) + "=" + value);
  }
};

// No line differs, so the rename is skipped and the stored record stays beside the settings file.
TEST_F(RemoteSettingsTest, IdenticalRecordChangesNothingAndLeavesItsFile) {
  Apply(InitialSettingsText());
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.in_"), InitialSettingsText());
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini"), InitialSettingsText());
  EXPECT_EQ(closeMessages, 0);
}

// The BEEPS_AFTER line differs, but CompareLine knows no such key and leaves the any flag unset.
TEST_F(RemoteSettingsTest, KeysThatAreNotComparedDoNotInstall) {
  Apply(With("BEEPS_AFTER", "3"));
  EXPECT_EQ(Settings.beepsAfter, 0);
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini"), InitialSettingsText());
  EXPECT_TRUE(FileExists("ResidentFlash/CFG.in_"));
}

// The current file runs out of lines first, which counts as a change by itself. The record is then
// installed as a whole, and the BEEPS_AFTER value comes in with it.
TEST_F(RemoteSettingsTest, ALineMoreInstallsEvenUncomparedValues) {
  Apply(With("BEEPS_AFTER", "3") + "LOGO_FILE=LOGO1.bmp\n");
  EXPECT_EQ(Settings.beepsAfter, 3);
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.in_"));
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini"), With("BEEPS_AFTER", "3")) << "rewritten in canonical form";
  EXPECT_EQ(closeMessages, 0);
}

// A serial key sets both the any and the serial flag: the first installs the file, the second
// sends one close message.
TEST_F(RemoteSettingsTest, SerialChangeInstallsAndClosesTheMainWindow) {
  Apply(With("BAUDRATE", "9600"));
  EXPECT_EQ(Settings.baudRate, 9600);
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini"), With("BAUDRATE", "9600"));
  EXPECT_EQ(closeMessages, 1);
  EXPECT_EQ(shared.strStatusLine, u"") << "only a network change shows the restart text";
}

TEST_F(RemoteSettingsTest, PlainChangeInstallsWithoutClosing) {
  Apply(With("LANG", "0"));
  EXPECT_EQ(Settings.lang, 0);
  EXPECT_EQ(closeMessages, 0);
}

// A network key takes the branch that calls ClearSpoolIn, which has to remove both the job and its
// .f file. The serial flag stays unset, so no close message is sent.
TEST_F(RemoteSettingsTest, NetworkChangeClearsTheSpoolInputAndShowsTheRestartText) {
  WriteFile("ResidentFlash/KSPOOL/IN/7", "job");
  WriteFile("ResidentFlash/KSPOOL/IN/7.f", "1");
  Apply(With("IPADDRESS", "10.0.0.9"));
  EXPECT_STREQ(Settings.ipAddress, "10.0.0.9");
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/7"));
  EXPECT_FALSE(FileExists("ResidentFlash/KSPOOL/IN/7.f"));
  EXPECT_EQ(shared.strStatusLine, u"ПЕРЕЗАГРУЗКА!");
  EXPECT_EQ(closeMessages, 0);
}

// Counterpart of the network test: LOGO sets only the any flag, so the spool input is not touched.
TEST_F(RemoteSettingsTest, PlainChangeKeepsTheSpoolInput) {
  WriteFile("ResidentFlash/KSPOOL/IN/7.f", "1");
  Apply(With("LOGO", "3"));
  EXPECT_EQ(Settings.logo, 3);
  EXPECT_TRUE(FileExists("ResidentFlash/KSPOOL/IN/7.f"));
}

// The record is stored, but without a current file to compare with, ApplyRemoteSettings returns
// before the rename; the baud rate stays at its initial 115200.
TEST_F(RemoteSettingsTest, WithoutCurrentSettingsNothingIsInstalled) {
  std::remove((root_.ObjectStore() + "/ResidentFlash/CFG.ini").c_str());
  Apply(With("BAUDRATE", "9600"));
  EXPECT_EQ(Settings.baudRate, 115200);
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.ini"));
  EXPECT_EQ(closeMessages, 0);
}

// A record that cannot be stored whole is not installed: the store-full
// switch makes every write in the flash fail. (It was installed cut to
// nothing, and the settings file left empty.)
TEST_F(RemoteSettingsTest, ARecordThatCannotBeStoredIsNotInstalled) {
  // Set in memory only, for the status text expected below; the file still holds the initial LANG
  // line.
  Settings.lang = 0;
  const std::string full = ce::host::RunFolder() + "/" + ce::host::kStoreFullFile;
  // The temporary stream closes at the end of this statement, so the switch file is in place
  // before Apply runs.
  std::ofstream(full) << "full";
  Apply(With("BAUDRATE", "9600"));
  // Taken away before the checks, so that writes work again whatever they find.
  std::filesystem::remove(full);
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini"), InitialSettingsText());
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.in_"));
  EXPECT_EQ(Settings.baudRate, 115200);
  EXPECT_EQ(closeMessages, 0);
  // Comparing the whole list also proves that nothing else was logged.
  EXPECT_EQ(LogEntries(), std::vector<std::string>{"ERR |Settings not changed: no space"});
  EXPECT_EQ(shared.strStatusLine, u"NO SPACE");
}

TEST_F(RemoteSettingsTest, RecordShorterThanItsFrameIsIgnored) {
  const ce::BYTE record[] = {0x13, 0x12, 0x00, 0x00, 'L'};
  // Stops at 5, the array's size. The guard returns before CFG.in_ is opened, so not even an empty
  // file may appear; 6 would be the first length accepted, with an empty text.
  for (int n = 0; n <= 5; ++n) ApplyRemoteSettings(record, n);
  EXPECT_FALSE(FileExists("ResidentFlash/CFG.in_"));
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini"), InitialSettingsText());
}

TEST_F(RemoteSettingsTest, JunkRecordCannotCrashAndIsRewrittenCanonically) {
  std::string junk(3000, '\0');
  // As 131 is odd, any 256 bytes in a row hold all byte values once, so the junk has NULs and line
  // ends as well as high bytes: it starts 7, 138, 13.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  Apply(junk);
  EXPECT_EQ(ReadFile("ResidentFlash/CFG.ini").substr(0, 7), "LANG=1\n");
}

class SettingsReplyTest : public testing::SpoolerTest {};

TEST_F(SettingsReplyTest, CarriesAtMost1024BytesOfTheFile) {
  std::string file(2000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('A' + i % 26);
  WriteFile("ResidentFlash/CFG.ini", file);
  // Sixteen marker bytes follow the smallest allowed buffer; index 1027 is the first of them and
  // must keep its 0xEE.
  std::vector<ce::BYTE> buffer(kSettingsReplySize + 16, 0xEE);
  EXPECT_EQ(BuildSettingsReply(buffer.data()), 1027);
  EXPECT_EQ(buffer[0], 0x13);
  // The count field is one more than the returned length: 1024 + 4 = 1028, stored as 04 04.
  EXPECT_EQ(buffer[1] | (buffer[2] << 8), 1028);
  EXPECT_EQ(std::string(buffer.begin() + 3, buffer.begin() + 1027), file.substr(0, 1024));
  EXPECT_EQ(buffer[1027], 0xEE) << "written past the reply";
}

// With no file N is 0: the length is 3, the count 4, and byte 3 keeps its marker because no data
// is written.
TEST_F(SettingsReplyTest, MissingFileGivesAnEmptyRecord) {
  ce::BYTE buffer[kSettingsReplySize];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(BuildSettingsReply(buffer), 3);
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(buffer[2], 0);
  EXPECT_EQ(buffer[3], 0xEE);
}

}  // namespace
}  // namespace spooler
