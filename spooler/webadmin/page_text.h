// The text rewrites of the administration pages, apart from their files:
// each takes a page's bytes (code page 1251) and the settings, and returns
// the new page. The page files, the temporary file and the copy over the
// page are web_pages.cpp's.
//
// Serial-port and network pages are looked at in their first 4,096 bytes,
// as the device does; what follows is carried over unchanged, so a longer
// page is never cut short. Values put into a page are written with HTML's
// special characters as entities, so that a setting can never add markup.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/html_text.h"
#include "spooler/base/settings.h"

namespace spooler {

inline constexpr std::size_t kPageHead = 4096;

enum class PageLanguage { kEnglish, kRussian };

// The serial-settings block, marks filled from `settings`.
std::string SerialSettingsBlock(const SettingsModel& settings, PageLanguage language);
// A serial-port page with its block from the marker "<select name="Baudrate"
// to "</CENTER>" regenerated; unchanged when the marker is missing.
std::string RewriteSerialPageText(std::string_view page, const SettingsModel& settings,
                                  PageLanguage language);

// The address block of a network page.
std::string AddressBlock(const SettingsModel& settings, PageLanguage language);
// A network page: its first link to a numeric host pointed at IPADDRESS and
// its address block regenerated.
std::string RewriteNetworkPageText(std::string_view page, const SettingsModel& settings,
                                   PageLanguage language);
// Any other page: every link to a numeric host pointed at IPADDRESS, piece
// by piece of 4,096 bytes (a link split between two pieces stays as it is).
std::string RewriteLinksText(std::string_view page, const char* address);

// A logo page: the preloaded image, the script's choices and the select
// list regenerated from the list of `count` names (32-byte slots).
std::string RewriteLogoPageText(std::string_view page, int logo, const char (*names)[32], int count,
                                PageLanguage language);

// `text` with & < > " ' as entities.
using ce::text::HtmlEscaped;

}  // namespace spooler
