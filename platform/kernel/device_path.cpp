/*
 * Turns a device path into a host path below the object store folder and turns host errors into
 * device error codes. A path is first split and checked as text, then walked one component at a
 * time against the disk, where names are matched without regard to case and symbolic links must
 * resolve inside the store. A missing file is no error here: the path is still returned, so a
 * caller can create it. The HostPathOf overloads wrap this and put a failure into the last error.
 */
#include "platform/kernel/device_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce::host {

namespace {

// Counted in UTF-16 units with room for a terminator, so the longest path accepted has 259.
constexpr std::size_t kMaxPath = 260;
// Counted in UTF-8 bytes: 200 Cyrillic letters pass the path limit but take 400 bytes and are
// refused.
constexpr std::size_t kMaxComponentBytes = 255;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Splits a device path into its components, refusing what is malformed or
// would leave the root.
DWORD SplitComponents(std::u16string_view path, Wildcards wildcards,
                      std::vector<std::u16string>* components) {
  if (path.empty()) return ERROR_INVALID_NAME;
  if (path.size() >= kMaxPath) return ERROR_FILENAME_EXCED_RANGE;
  if (path[0] == u'/') return ERROR_ACCESS_DENIED;                      // a host absolute path
  if (path.size() >= 2 && path[1] == u':') return ERROR_ACCESS_DENIED;  // a drive letter
  std::u16string current;
  std::vector<std::u16string> parts;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(path[i]);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::u16string& part = parts[i];
    // Refused wherever it stands, even in a\..\b, which would not leave the root.
    if (part == u"..") return ERROR_ACCESS_DENIED;
    if (part == u".") continue;
    const bool last = i + 1 == parts.size();
    for (char16_t c : part) {
      if (c < 0x20 || c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|')
        return ERROR_INVALID_NAME;
      if ((c == u'*' || c == u'?') && !(last && wildcards == Wildcards::AllowedInLastComponent)) {
        return ERROR_INVALID_NAME;
      }
    }
    components->push_back(part);
  }
  return ERROR_SUCCESS;
}

// The entry of `folder` whose name equals `name` without regard to case, or
// an empty text.
std::string FindNoCase(const std::string& folder, const std::u16string& name) {
  // Reads the whole folder in the worst case, so MapDevicePath tries the exact name first. If
  // several entries differ only in case, the first one readdir returns wins. A folder that cannot
  // be opened counts as having no match.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (EqualNoCase(ce::text::WideFromUtf8(candidate), name)) {
      found = candidate;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The character after the prefix must be a slash; otherwise /r/objstore2 would count as inside
// /r/objstore.
bool Inside(const std::string& path, const std::string& root) {
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// Refuses an existing symbolic link whose target lies outside the object
// store (or does not exist, since creating through it could leave it).
bool LinkStaysInside(const std::string& hostPath, const std::string& realRoot) {
  // realpath follows every link in the path, so realRoot must be a resolved path as well for the
  // prefix comparison to hold.
  char resolved[PATH_MAX];
  if (realpath(hostPath.c_str(), resolved) == nullptr) return false;
  return Inside(resolved, realRoot);
}

}  // namespace

// Creates the device root before the folder in it, as mkdir makes one level only. The results are
// ignored because both normally exist already.
std::string ObjectStoreFolder() {
  std::string folder = DeviceRoot() + "/objstore";
  ::mkdir(DeviceRoot().c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 0x20;
  // 0xD7 is the multiplication sign; adding 0x20 would make it equal to the division sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;             // А–Я
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;             // Ѐ–Џ (Ё among them)
  return c;
}

// Compares unit by unit after folding, so names of different length never match.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

DWORD MapDevicePath(std::u16string_view devicePath, std::string* hostPath, Wildcards wildcards) {
  std::vector<std::u16string> components;
  if (DWORD error = SplitComponents(devicePath, wildcards, &components); error != ERROR_SUCCESS) return error;

  const std::string root = ObjectStoreFolder();
  // The root's real path is only needed to judge a link; most paths hold none.
  std::string realRoot;
  // Resolved at the first link met and kept for later ones in the same path.
  auto resolvedRoot = [&]() -> const std::string& {
    if (realRoot.empty()) {
      char resolved[PATH_MAX];
      realRoot = realpath(root.c_str(), resolved) ? resolved : root;
    }
    return realRoot;
  };

  std::string path = root;
  // True while everything walked so far is on disk. After the first missing component the rest is
  // appended as given: with a folder Docs in the store, \docs\new\a.txt becomes Docs/new/a.txt.
  bool exists = true;
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string name = ce::text::Utf8FromWide(components[i]);
    if (name.size() > kMaxComponentBytes) return ERROR_FILENAME_EXCED_RANGE;
    // Only the last component can hold a wildcard here, since SplitComponents refuses it
    // elsewhere. It is passed on without a disk lookup.
    const bool pattern = name.find_first_of("*?") != std::string::npos;
    struct stat info;
    bool known = false;  // info describes path + "/" + name
    if (exists && !pattern) {
      if (lstat((path + "/" + name).c_str(), &info) == 0) {
        known = true;
      } else {
        std::string match = FindNoCase(path, components[i]);
        if (match.empty()) {
          exists = false;
        } else {
          // Takes the spelling on disk, because the host's file names may be case-sensitive.
          name = match;
        }
      }
    }
    path += "/" + name;
    if (exists && !pattern) {
      // After a match by case the name has changed and info is not filled, so lstat runs again.
      // lstat is needed rather than stat, which would follow the link and hide it.
      if ((known || lstat(path.c_str(), &info) == 0) && S_ISLNK(info.st_mode) &&
          !LinkStaysInside(path, resolvedRoot())) {
        return ERROR_ACCESS_DENIED;
      }
    }
  }
  *hostPath = std::move(path);
  return ERROR_SUCCESS;
}

// Several host errors share one device code, so the mapping cannot be reversed. ENOENT gives
// ERROR_FILE_NOT_FOUND even when a parent folder is what is missing, as errno does not tell the
// two apart.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOEXEC:
      return ERROR_BAD_FORMAT;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

bool HostPathOf(const std::u16string& devicePath, std::string* hostPath) {
  if (hostPath == nullptr) return false;
  DWORD error = MapDevicePath(devicePath, hostPath);
  // Set only on failure; success leaves the caller's last error as it was.
  if (error != ERROR_SUCCESS) ce::SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool HostPathOf(const char* devicePath8, std::string* hostPath) {
  if (devicePath8 == nullptr) {
    ce::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The bytes are read as code page 1251, not UTF-8.
  return HostPathOf(ce::text::WideFromCp1251(devicePath8), hostPath);
}

}  // namespace ce::host
