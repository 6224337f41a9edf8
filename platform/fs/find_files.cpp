// FindFirstFileW / FindNextFileW / FindClose.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/fs/fs_internal.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace {

// The entries found, taken when the search starts (as a snapshot, so files
// made or deleted while the caller walks the list do not disturb it).
class FindObject : public host::KernelObject {
 public:
  // Complete and sorted before the handle exists; afterwards only `next` moves.
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

// '*' any run of characters, '?' one character; without regard to case.
// "*.*" matches every name, as on the device.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  // Without this, a name that has no dot, such as "README", would fail on the literal '.'.
  if (pattern == u"*.*") pattern = u"*";
  // `star` is the place of the last '*' seen, `resume` the first character of the name that its
  // run does not cover yet.
  std::size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || host::FoldCase(pattern[p]) == host::FoldCase(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching starts again behind it.
      // For "LOGO*.bmp" and "LOGO1.bmp", '.' fails against '1', so the run grows to "1" and ".bmp"
      // then fits.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // Pattern left over means no match: "logo?" does not match "logo".
  return p == pattern.size();
}

bool Next(FindObject& find, WIN32_FIND_DATAW* data) {
  // `next` stays at the end, so further calls keep failing the same way.
  if (find.next >= find.entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  *data = find.entries[find.next++];
  return true;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path;
  if (!fs::MapOrFail(pattern, &path, host::Wildcards::AllowedInLastComponent)) return INVALID_HANDLE_VALUE;
  const std::size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash);
  const std::u16string namePattern = text::WideFromUtf8(path.substr(slash + 1));

  auto find = std::make_shared<FindObject>();
  // Split like any other path, the root would become a search for the store's own folder in its
  // host parent.
  if (path == host::ObjectStoreFolder()) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // "\" itself is no entry
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : host::ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  while (dirent* entry = readdir(dir)) {
    std::string hostName = entry->d_name;
    if (hostName == "." || hostName == "..") continue;
    std::u16string name = text::WideFromUtf8(hostName);
    // 259 characters and the closing zero fill cFileName. A longer name is left out, since a
    // shortened one would not open the file.
    if (name.size() > 259 || !Matches(namePattern, name)) continue;
    const std::string entryPath = folder + "/" + hostName;
    struct stat info;
    // lstat, so that a link is seen as a link and can be checked; an entry deleted since readdir
    // is skipped.
    if (lstat(entryPath.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      // A link is listed only when it leads to something inside the object store.
      std::u16string devicePath = text::WideFromUtf8(entryPath.substr(host::ObjectStoreFolder().size()));
      std::replace(devicePath.begin(), devicePath.end(), u'/', u'\\');
      std::string target;
      if (host::MapDevicePath(devicePath, &target) != ERROR_SUCCESS || stat(entryPath.c_str(), &info) != 0) {
        continue;
      }
    }
    WIN32_FIND_DATAW found;
    fs::FillFindData(info, name, &found);
    find->entries.push_back(found);
  }
  closedir(dir);
  // readdir promises no order; sorting by code unit makes the result repeatable.
  std::sort(find->entries.begin(), find->entries.end(), [](const auto& a, const auto& b) {
    return std::u16string_view(a.cFileName) < std::u16string_view(b.cFileName);
  });
  // Next reports the end of the list, but a search without any match is a missing file to the
  // caller. The handle is registered only after this, so a failed search leaves nothing to close.
  if (!Next(*find, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return host::RegisterHandle(find);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto find = host::ObjectAs<FindObject>(handle);
  if (!find) return FALSE;
  host::KernelLock lock;  // one walker at a time per search
  return Next(*find, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle) {
  // Keeps a handle of another kind from being closed through this call.
  if (!host::ObjectAs<FindObject>(handle)) return FALSE;
  return CloseHandle(handle);
}

}  // namespace ce
