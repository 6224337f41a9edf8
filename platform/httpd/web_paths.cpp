/*
 * Decides what a request path stands for: an extension library, a folder, a file, something
 * forbidden or nothing at all. The path is matched to a virtual root, the remainder is checked
 * segment by segment and appended to the root's device path, and the result is translated to a
 * host path. Links are resolved before the final check, so what counts is where the path really
 * leads and not how it is spelled.
 */
#include "platform/httpd/web_paths.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"

namespace ce::host {
namespace {

// Folds the letters A to Z only; other characters must match exactly.
bool EndsWithNoCase(const std::u16string& text, const char16_t* suffix) {
  const std::u16string s(suffix);
  if (text.size() < s.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t a = text[text.size() - s.size() + i], b = s[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The host path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

// The '/' after the prefix matters: without it "/srv/www2" would count as inside "/srv/www".
bool Inside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

}  // namespace

// Takes one path component. '/' is not checked, because the caller has already split there; the
// backslash is refused because it separates folders in device paths and would add a level.
bool IsSafeSegment(const std::string& segment) {
  if (segment.empty() || segment == "." || segment == ".." || segment.size() > 255) return false;
  for (unsigned char c : segment)
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      return false;
  return true;
}

Resolved ResolveRequestPath(const WebConfig& config, const std::string& urlPath) {
  Resolved result;
  if (urlPath.empty() || urlPath[0] != '/') {
    result.target = Target::kForbidden;
    return result;
  }
  std::string rest;
  const VirtualRoot* root = MatchRoot(config, urlPath, &rest);
  if (root == nullptr) return result;
  // Points into config, so the caller has to keep config alive as long as it uses the result.
  result.root = root;

  if (EndsWithNoCase(root->devicePath, u".dll")) {
    // A root that has no "p" value is read-only and therefore cannot run a library.
    if ((root->permissions & kRootExecute) == 0) {
      result.target = Target::kForbidden;
      return result;
    }
    const std::size_t slash = root->devicePath.find_last_of(u'\\');
    // Just the file name is kept: "\ResidentFlash\WWW\skeleton1.dll" gives "skeleton1.dll". What
    // follows the root's name in the URL is not used here.
    result.extension = slash == std::u16string::npos ? root->devicePath : root->devicePath.substr(slash + 1);
    result.target = Target::kExtension;
    return result;
  }
  if ((root->permissions & kRootRead) == 0) {
    result.target = Target::kForbidden;
    return result;
  }

  std::u16string devicePath = root->devicePath;
  while (!devicePath.empty() && devicePath.back() == u'\\') devicePath.pop_back();
  std::size_t from = 0;
  while (from < rest.size()) {
    std::size_t to = rest.find('/', from);
    if (to == std::string::npos) to = rest.size();
    const std::string segment = rest.substr(from, to - from);
    // Moves on before the empty segment is skipped; otherwise "a//b" would loop forever.
    from = to + 1;
    if (segment.empty()) continue;  // "a//b" and a trailing '/'
    if (!IsSafeSegment(segment)) {
      result.target = Target::kForbidden;
      return result;
    }
    devicePath += u'\\';
    devicePath += text::WideFromUtf8(segment);
  }

  std::string rootHost, host;
  if (!HostPathOf(root->devicePath, &rootHost) || !HostPathOf(devicePath, &host)) {
    result.target = Target::kForbidden;
    return result;
  }
  // The root is resolved as well, so a link in the root's own path does not make its files look as
  // if they were outside.
  const std::string realRoot = RealPath(rootHost);
  const std::string real = RealPath(host);
  if (realRoot.empty() || real.empty()) return result;  // not found
  // Catches a link below the root that leads out of it, which the segment check cannot see.
  if (!Inside(real, realRoot)) {
    result.target = Target::kForbidden;
    return result;
  }
  struct stat info {};
  if (::stat(real.c_str(), &info) != 0) return result;
  // Set before the type is known, so a device or pipe comes back forbidden but with a path;
  // callers must go by target.
  result.hostPath = real;
  if (S_ISDIR(info.st_mode))
    result.target = Target::kFolder;
  else if (S_ISREG(info.st_mode))
    result.target = Target::kFile;
  else
    result.target = Target::kForbidden;
  return result;
}

}  // namespace ce::host
