// What a request path names inside the virtual roots: a file, a folder, the
// form extension, or nothing the server may show.
//
// A path never leaves its virtual root: segments "." and "..", backslashes,
// colons, control characters and NULs are refused after decoding, and the
// host file the path maps to must lie inside the root's folder once every
// link is resolved.
#pragma once

#include <string>

#include "platform/httpd/web_config.h"

namespace ce::host {

enum class Target {
  kFile,       // hostPath: a regular file inside the root
  kFolder,     // hostPath: a folder inside the root (listing or default page)
  kExtension,  // the root is an extension library (extension: its file name)
  kNotFound,
  kForbidden,  // outside the root, a bad segment, or no read permission
};

struct Resolved {
  Target target = Target::kNotFound;
  std::string hostPath;
  std::u16string extension;  // "skeleton1.dll"
  const VirtualRoot* root = nullptr;
};

// `urlPath` is the decoded path of the request ("/COM_e.htm").
Resolved ResolveRequestPath(const WebConfig& config, const std::string& urlPath);

// True when `segment` may name a file or folder inside a root.
bool IsSafeSegment(const std::string& segment);

}  // namespace ce::host
