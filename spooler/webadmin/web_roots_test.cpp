// The web server's registry values as the spooler writes them.
#include "spooler/webadmin/web_roots.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

constexpr ce::LONG kOk = static_cast<ce::LONG>(ce::ERROR_SUCCESS);

// "name=value" for every value of the key, in order; "<no key>" when it is missing.
std::string Values(const char16_t* path) {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, path, 0, ce::KEY_READ, &key) != kOk) return "<no key>";
  std::string out;
  // Runs until the enumeration reports anything but success, which is how it ends after the last
  // value.
  for (ce::DWORD i = 0;; ++i) {
    char16_t name[64] = {};
    // Both lengths are set anew for each value because the call overwrites them with the actual
    // ones; 63 leaves room for the name's terminating zero.
    ce::DWORD nameLength = 63, type = 0;
    ce::BYTE data[256] = {};
    ce::DWORD size = sizeof data;
    if (ce::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != kOk) break;
    out += std::string(name, name + nameLength) + "=";
    if (type == ce::REG_DWORD) {
      // Two bytes are enough for the numbers used here: 517 is stored as 5, 2, 0, 0 and read back
      // as 5 + 2 * 256.
      out += std::to_string(data[0] | data[1] << 8) + ";";
    } else {
      // Takes the low byte of each UTF-16 unit, enough for ASCII text, and shows a zero unit as
      // '|', so a terminating zero counted in the stored size becomes visible.
      for (ce::DWORD b = 0; b + 1 < size; b += 2) out += data[b] == 0 ? '|' : static_cast<char>(data[b]);
      out += ";";
    }
  }
  ce::RegCloseKey(key);
  return out;
}

class WebRootsTest : public testing::SpoolerTest {};

TEST_F(WebRootsTest, WritesTheRootsAndTheServerValues) {
  ce::HKEY key = nullptr;
  // RegisterWebRoots only opens this key, so the test has to create it first.
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, u"Comm\\HTTPD\\VROOTS\\/", 0, nullptr, 0,
                                ce::KEY_ALL_ACCESS, nullptr, &key, nullptr),
            kOk);
  ce::RegCloseKey(key);
  RegisterWebRoots();
  const std::string root = Values(u"Comm\\HTTPD\\VROOTS\\/");
  EXPECT_EQ(root, "Default=\\ResidentFlash\\WWW|;DirBrowse=1;p=517;") << "strings are stored with their zero";
  EXPECT_EQ(Values(u"Comm\\HTTPD\\VROOTS\\/Printer"),
            "Default=\\ResidentFlash\\WWW\\skeleton1.dll|;DirBrowse=1;p=517;");
  EXPECT_EQ(Values(u"Comm\\HTTPD"),
            "DirBrowse=1;IsEnabled=1;WebDAV=1;DefaultPage=\\ResidentFlash\\WWW\\default.htm|;");

  RegisterWebRoots();
  EXPECT_EQ(Values(u"Comm\\HTTPD\\VROOTS\\/"), root) << "a second run leaves the registry as after one";
}

// A missing root key costs only its own values; the two later steps still run.
TEST_F(WebRootsTest, WithoutTheRootKeyOnlyPrinterAndServerValues) {
  RegisterWebRoots();
  EXPECT_EQ(Values(u"Comm\\HTTPD\\VROOTS\\/"), "<no key>") << "the root's key is opened, never created";
  EXPECT_EQ(Values(u"Comm\\HTTPD\\VROOTS\\/Printer"),
            "Default=\\ResidentFlash\\WWW\\skeleton1.dll|;DirBrowse=1;p=517;");
  EXPECT_EQ(Values(u"Comm\\HTTPD"),
            "DirBrowse=1;IsEnabled=1;WebDAV=1;DefaultPage=\\ResidentFlash\\WWW\\default.htm|;")
      << "creating the /Printer root made the server's key";
}

}  // namespace
}  // namespace spooler
