// The platform web server's configuration, read from the registry under
// HKLM\Comm\HTTPD: the server switches and the virtual roots of
// Comm\HTTPD\VROOTS. The server reads it again for every request, so that a
// program that rewrites the values changes what is served without a restart.
#pragma once

#include <string>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::host {

// Permission bits of a virtual root ("p").
inline constexpr DWORD kRootRead = 0x1;
inline constexpr DWORD kRootExecute = 0x4;
inline constexpr DWORD kRootScript = 0x200;

struct VirtualRoot {
  std::string urlPath;            // "/" or "/Printer": the name of the VROOTS subkey
  std::u16string devicePath;      // "Default": a folder, or an extension library
  bool dirBrowse = false;         // "DirBrowse"; the server's value when missing
  DWORD permissions = kRootRead;  // "p"; read only when the value is missing
};

struct WebConfig {
  bool enabled = false;        // "IsEnabled"
  bool dirBrowse = false;      // "DirBrowse" of the server
  std::u16string defaultPage;  // "DefaultPage": file names (or paths), ';'-separated
  std::vector<VirtualRoot> roots;
};

// Reads Comm\HTTPD and its roots. Roots without a "Default" value are left
// out; a missing Comm\HTTPD gives a disabled server.
WebConfig ReadWebConfig();

// The root whose name is the longest prefix of `urlPath` at a '/' boundary,
// compared without case; nullptr when none. *rest gets what follows the
// root's name, without its leading '/'.
const VirtualRoot* MatchRoot(const WebConfig& config, const std::string& urlPath, std::string* rest);

// The file names that serve a folder, from DefaultPage: each entry's last
// path component ("\ResidentFlash\WWW\default.htm" gives "default.htm").
std::vector<std::u16string> DefaultDocumentNames(const WebConfig& config);

}  // namespace ce::host
