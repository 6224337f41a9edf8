/*
 * Writes the registry values that point the platform's HTTP server at the page folder.
 * RegisterWebRoots handles three keys one after the other, filling each through the small helpers,
 * then flushing and closing it. A key that cannot be opened is skipped and the next one is still
 * tried; the caller gets no result.
 */
#include "spooler/webadmin/web_roots.h"

#include <string>

#include "platform/registry/registry.h"

namespace spooler {
namespace {

constexpr ce::LONG kOk = static_cast<ce::LONG>(ce::ERROR_SUCCESS);
constexpr ce::REGSAM kReadWrite = 0x2001F;

void SetNumber(ce::HKEY key, const char16_t* name, ce::DWORD number) {
  ce::RegSetValueExW(key, name, 0, ce::REG_DWORD, reinterpret_cast<const ce::BYTE*>(&number), sizeof number);
}

// The stored size counts the terminating zero.
void SetText(ce::HKEY key, const char16_t* name, const std::u16string& text) {
  ce::RegSetValueExW(key, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(text.c_str()),
                     static_cast<ce::DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Read 0x1, execute 0x4, script 0x200.
constexpr ce::DWORD kRootPermissions = 517;

void WriteRoot(ce::HKEY key, const char16_t* folder) {
  SetText(key, u"Default", folder);
  SetNumber(key, u"DirBrowse", 1);
  SetNumber(key, u"p", kRootPermissions);
}

void Finish(ce::HKEY key) {
  ce::RegFlushKey(key);
  ce::RegCloseKey(key);
}

}  // namespace

void RegisterWebRoots() {
  ce::HKEY key = nullptr;
  // Opened, not created: if this key does not exist, its values are left out.
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, u"Comm\\HTTPD\\VROOTS\\/", 0, kReadWrite, &key) == kOk) {
    WriteRoot(key, u"\\ResidentFlash\\WWW");
    Finish(key);
  }
  ce::DWORD disposition = 0;
  // Creating this key also creates its missing parents, so Comm\HTTPD exists when it is opened
  // below; with that step first, the server values could be left out.
  if (ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, u"Comm\\HTTPD\\VROOTS\\/Printer", 0, nullptr, 0, kReadWrite,
                          nullptr, &key, &disposition) == kOk) {
    WriteRoot(key, u"\\ResidentFlash\\WWW\\skeleton1.dll");
    Finish(key);
  }
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, u"Comm\\HTTPD", 0, kReadWrite, &key) == kOk) {
    SetNumber(key, u"DirBrowse", 1);
    SetNumber(key, u"IsEnabled", 1);
    SetNumber(key, u"WebDAV", 1);
    SetText(key, u"DefaultPage", u"\\ResidentFlash\\WWW\\default.htm");
    Finish(key);
  }
}

}  // namespace spooler
