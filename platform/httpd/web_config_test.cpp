// The server's view of the registry: roots, their matching and the default
// documents.
#include "platform/httpd/web_config.h"

#include <gtest/gtest.h>

#include "platform/kernel/testing/temp_device_root.h"
#include "platform/registry/registry.h"

namespace ce::host {
namespace {

// Creates the key if it is missing, so tests can write values in any order. The size counts the
// terminator and is in bytes, two for each character.
void SetText(const char16_t* keyPath, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(key);
}

void SetNumber(const char16_t* keyPath, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Goes through one registry setup step by step: first the empty state, then two usable roots and
// one without a target, and last the matching on the result.
TEST(WebConfig, ReadsServerAndRoots) {
  testing::TempDeviceRoot root;
  EXPECT_FALSE(ReadWebConfig().enabled) << "no Comm\\HTTPD: the server is off";
  SetNumber(u"Comm\\HTTPD", u"IsEnabled", 1);
  SetNumber(u"Comm\\HTTPD", u"DirBrowse", 1);
  SetText(u"Comm\\HTTPD", u"DefaultPage", u"\\ResidentFlash\\WWW\\default.htm;index.htm");
  // The backslash separates registry keys, so the '/' belongs to the subkey's name and becomes the
  // URL path.
  SetText(u"Comm\\HTTPD\\VROOTS\\/", u"Default", u"\\ResidentFlash\\WWW");
  SetText(u"Comm\\HTTPD\\VROOTS\\/Printer", u"Default", u"\\ResidentFlash\\WWW\\skeleton1.dll");
  // 517 is 0x205: kRootScript (0x200), kRootExecute (0x4) and kRootRead (0x1) together.
  SetNumber(u"Comm\\HTTPD\\VROOTS\\/Printer", u"p", 517);
  SetNumber(u"Comm\\HTTPD\\VROOTS\\/Printer", u"DirBrowse", 0);
  SetNumber(u"Comm\\HTTPD\\VROOTS\\/empty", u"p", 1);  // no Default: not a root

  const WebConfig config = ReadWebConfig();
  EXPECT_TRUE(config.enabled);
  // Stops the test here if the count is wrong, since the later checks look for exactly these two
  // roots.
  ASSERT_EQ(config.roots.size(), 2u);
  EXPECT_EQ(DefaultDocumentNames(config), (std::vector<std::u16string>{u"default.htm", u"index.htm"}));

  struct Case {
    const char* path;
    const char* root;
    const char* rest;
  };
  // Covers the bare root, a match that ignores case, the rest without its leading '/', and a
  // fallback to "/" when a longer name fails at the boundary.
  const Case cases[] = {
      {"/", "/", ""},
      {"/COM_e.htm", "/", "COM_e.htm"},
      {"/Printer", "/Printer", ""},
      {"/printer/x", "/Printer", "x"},
      {"/PrinterX", "/", "PrinterX"},  // a root matches at a '/' only
      {"/LOGOs/blank.bmp", "/", "LOGOs/blank.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string rest;
    const VirtualRoot* match = MatchRoot(config, c.path, &rest);
    // Must be an ASSERT, because the next lines use the pointer.
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->urlPath, c.root);
    EXPECT_EQ(rest, c.rest);
  }
  // A null rest is allowed when just the root is wanted.
  const VirtualRoot* printer = MatchRoot(config, "/Printer", nullptr);
  EXPECT_EQ(printer->permissions, 517u);
  EXPECT_FALSE(printer->dirBrowse) << "a root's own DirBrowse wins over the server's";
  EXPECT_TRUE(MatchRoot(config, "/", nullptr)->dirBrowse) << "without one the server's counts";
}

}  // namespace
}  // namespace ce::host
