#include "spooler/webadmin/web_pages.h"

#include <cstdio>
#include <string>

#include "platform/fs/fs.h"
#include "platform/window/window.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/webadmin/page_text.h"

namespace spooler {

namespace {

// A page larger than this is left as it is.
constexpr long kMaxPageBytes = 4 * 1024 * 1024;
constexpr char kTempPage[] = "\\temp9834.tmp";
constexpr char16_t kPageFolder[] = u"\\ResidentFlash\\WWW\\";

std::u16string PagePath(const std::u16string& name) { return kPageFolder + name; }

// The page's bytes; false when it cannot be read or is too large.
bool ReadPage(std::FILE* file, std::string* content) {
  content->clear();
  char buffer[kPageHead];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    content->append(buffer, n);
    if (content->size() > static_cast<std::size_t>(kMaxPageBytes)) return false;
  }
  return std::ferror(file) == 0;
}

// Writes the new page into the open temporary file, closes it and copies it
// over the page, only when every byte reached the file.
void ReplacePage(std::FILE* temp, const std::string& content, const std::u16string& page) {
  const bool written = std::fwrite(content.data(), 1, content.size(), temp) == content.size() &&
                       std::fflush(temp) == 0 && std::ferror(temp) == 0;
  const bool closed = std::fclose(temp) == 0;
  if (!written || !closed) return;
  std::u16string tempPath(kTempPage, kTempPage + sizeof kTempPage - 1);
  ce::CopyFileW(tempPath.c_str(), page.c_str(), ce::FALSE);
}

// Calls `visit` with each file name matching the pattern in the page folder.
template <class F>
void ForEachPage(const char16_t* pattern, F visit) {
  ce::WIN32_FIND_DATAW data{};
  ce::HANDLE find = ce::FindFirstFileW((kPageFolder + std::u16string(pattern)).c_str(), &data);
  if (find == ce::INVALID_HANDLE_VALUE) return;
  do {
    if ((data.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) == 0) visit(std::u16string(data.cFileName));
  } while (ce::FindNextFileW(find, &data));
  ce::FindClose(find);
}

// Opens the page and the temporary file; on success the caller owns both.
bool OpenBoth(const std::u16string& page, std::FILE** in, std::FILE** temp) {
  *in = ce::_wfopen(page.c_str(), u"rb");
  if (*in == nullptr) return false;
  *temp = ce::fopen(kTempPage, "wb");
  if (*temp == nullptr) {
    std::fclose(*in);
    return false;
  }
  return true;
}

// Rewrites one page through the temporary file with `rewrite(content)`.
template <class F>
void RewritePage(const std::u16string& page, F rewrite) {
  std::FILE* in = nullptr;
  std::FILE* temp = nullptr;
  if (!OpenBoth(page, &in, &temp)) return;
  std::string content;
  const bool read = ReadPage(in, &content);
  std::fclose(in);
  if (!read) {
    std::fclose(temp);
    return;
  }
  ReplacePage(temp, rewrite(content), page);
}

PageLanguage LanguageAt(const std::u16string& name, std::size_t position) {
  return name.size() > position && name[position] == u'r' ? PageLanguage::kRussian : PageLanguage::kEnglish;
}

}  // namespace

void ShowWaitCursor() {
  ce::ShowCursor(ce::TRUE);
  ce::SetCursorPos(shared.nScreenWidth / 2, shared.nScreenHeight / 2);
}

void HideWaitCursor() {
  ce::SetCursorPos(shared.nScreenWidth, shared.nScreenHeight);
  ce::ShowCursor(ce::FALSE);
}

void RewriteNetworkPages() {
  ForEachPage(u"*.htm", [](const std::u16string& name) {
    const bool networkPage = name.size() >= 2 && name[0] == u'I' && name[1] == u'P';
    const PageLanguage language = LanguageAt(name, 3);
    RewritePage(PagePath(name), [&](const std::string& content) {
      return networkPage ? RewriteNetworkPageText(content, Settings, language)
                         : RewriteLinksText(content, Settings.ipAddress);
    });
  });
}

void RewriteLogoPages() {
  ShowWaitCursor();
  ScanLogoFiles();
  const struct {
    const char16_t* name;
    PageLanguage language;
  } kPages[] = {{u"bitmaps_e.htm", PageLanguage::kEnglish}, {u"bitmaps_r.htm", PageLanguage::kRussian}};
  for (const auto& page : kPages)
    RewritePage(PagePath(page.name), [&](const std::string& content) {
      return RewriteLogoPageText(content, Settings.logo, shared.LogoList, shared.nLogoCount, page.language);
    });
  HideWaitCursor();
}

void RewriteSerialPages() {
  ForEachPage(u"COM*.htm", [](const std::u16string& name) {
    // A page whose character 3 is 'm' is left alone.
    if (name.size() > 3 && name[3] == u'm') return;
    const PageLanguage language = LanguageAt(name, 4);
    RewritePage(PagePath(name), [&](const std::string& content) {
      return RewriteSerialPageText(content, Settings, language);
    });
  });
}

}  // namespace spooler
