/*
 * Reads the web server's settings and virtual roots from the registry into a plain structure, and
 * answers questions about that structure. ReadWebConfig fills in the server's own values first and
 * then the roots, which inherit from them. MatchRoot and DefaultDocumentNames work on the finished
 * structure and do not go back to the registry.
 */
#include "platform/httpd/web_config.h"

#include <strings.h>

#include "platform/base/text_codec.h"
#include "platform/registry/registry.h"

namespace ce::host {
namespace {

constexpr LONG kOk = static_cast<LONG>(ERROR_SUCCESS);
constexpr char16_t kHttpdKey[] = u"Comm\\HTTPD";
constexpr char16_t kRootsKey[] = u"Comm\\HTTPD\\VROOTS";

// Accepts a REG_DWORD of full size and nothing else. *number is untouched on failure, so callers
// keep the defaults they started with.
bool ReadNumber(HKEY key, const char16_t* name, DWORD* number) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != kOk ||
      type != REG_DWORD || size != sizeof value)
    return false;
  *number = value;
  return true;
}

bool ReadText(HKEY key, const char16_t* name, std::u16string* text) {
  char16_t buffer[512] = {};
  // One character of the zeroed buffer is held back, which leaves room for 511.
  DWORD type = 0, size = sizeof buffer - sizeof(char16_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != kOk ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // The size is in bytes and may include the stored terminator, which is stripped so that
  // comparisons and appended text work as expected.
  std::u16string value(buffer, size / sizeof(char16_t));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  *text = value;
  return true;
}

void ReadRoots(WebConfig* config) {
  HKEY roots = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootsKey, 0, KEY_READ, &roots) != kOk) return;
  // The bound stops the loop after 256 subkeys; normally it ends at the first index that has no
  // subkey.
  for (DWORD index = 0; index < 256; ++index) {
    char16_t name[256] = {};
    DWORD length = 255;
    if (RegEnumKeyExW(roots, index, name, &length, nullptr, nullptr, nullptr, nullptr) != kOk) break;
    HKEY key = nullptr;
    if (RegOpenKeyExW(roots, name, 0, KEY_READ, &key) != kOk) continue;
    VirtualRoot root;
    // The server's value goes in first and the root's own value, if there is one, replaces it
    // below.
    root.dirBrowse = config->dirBrowse;
    root.urlPath = text::Utf8FromWide(std::u16string(name, length));
    DWORD number = 0;
    if (ReadNumber(key, u"DirBrowse", &number)) root.dirBrowse = number != 0;
    if (ReadNumber(key, u"p", &number)) root.permissions = number;
    // A root needs a target and a name that starts with '/'; MatchRoot relies on the name being
    // non-empty.
    if (ReadText(key, u"Default", &root.devicePath) && !root.devicePath.empty() && !root.urlPath.empty() &&
        root.urlPath[0] == '/')
      config->roots.push_back(std::move(root));
    RegCloseKey(key);
  }
  RegCloseKey(roots);
}

}  // namespace

WebConfig ReadWebConfig() {
  WebConfig config;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kHttpdKey, 0, KEY_READ, &key) != kOk) return config;
  DWORD number = 0;
  if (ReadNumber(key, u"IsEnabled", &number)) config.enabled = number != 0;
  if (ReadNumber(key, u"DirBrowse", &number)) config.dirBrowse = number != 0;
  ReadText(key, u"DefaultPage", &config.defaultPage);
  RegCloseKey(key);
  // Must come after DirBrowse is read, because each root copies config->dirBrowse as its default.
  ReadRoots(&config);
  return config;
}

// The result points into config.roots, so it is valid only while config lives and its roots are
// unchanged. *rest is not written when nothing matches.
const VirtualRoot* MatchRoot(const WebConfig& config, const std::string& urlPath, std::string* rest) {
  const VirtualRoot* best = nullptr;
  std::size_t bestLength = 0;
  for (const VirtualRoot& root : config.roots) {
    std::string name = root.urlPath;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::size_t n = name.size();
    if (urlPath.size() < n || strncasecmp(urlPath.c_str(), name.c_str(), n) != 0) continue;
    // With n == 1 the name is "/" itself, which is already a boundary. "/Printer" has n == 8, so
    // "/PrinterX" fails on the 'X' at index 8, while "/Printer/x" passes. Of two names with equal
    // length the first one stays.
    const bool boundary = n == 1 || urlPath.size() == n || urlPath[n] == '/';
    if (!boundary || (best != nullptr && n <= bestLength)) continue;
    best = &root;
    bestLength = n;
  }
  if (best != nullptr && rest != nullptr) {
    std::size_t from = bestLength;
    while (from < urlPath.size() && urlPath[from] == '/') ++from;
    *rest = urlPath.substr(from);
  }
  return best;
}

std::vector<std::u16string> DefaultDocumentNames(const WebConfig& config) {
  std::vector<std::u16string> names;
  std::u16string entry;
  auto take = [&] {
    const std::size_t slash = entry.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? entry : entry.substr(slash + 1);
    if (!name.empty()) names.push_back(name);
    entry.clear();
  };
  for (char16_t c : config.defaultPage) {
    if (c == u';')
      take();
    else
      entry.push_back(c);
  }
  // The last entry has no ';' after it and is taken here. Empty entries are dropped, so
  // "a.htm;;b.htm" gives two names.
  take();
  return names;
}

}  // namespace ce::host
