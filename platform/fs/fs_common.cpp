/*
 * Translates between host and device for the file calls: paths and errno values one way, file
 * status into attributes, times and find data the other. The functions that can fail set the last
 * error themselves, so a caller only has to return its own failure value.
 */
#include <cerrno>
#include <cstring>

#include "platform/fs/fs_internal.h"
#include "platform/kernel/device_clock.h"
#include "platform/kernel/kernel.h"

namespace ce::fs {

bool MapOrFail(LPCWSTR devicePath, std::string* hostPath, host::Wildcards wildcards) {
  if (devicePath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = host::MapDevicePath(devicePath, hostPath, wildcards);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

void FailFromErrno(int error, const std::string& hostPath) {
  if (error == ENOENT) {
    std::string folder = hostPath.substr(0, hostPath.rfind('/'));
    struct stat info;
    // ENOENT does not say which part is missing, so the parent is looked up: for "/r/a/b.txt" the
    // error depends on whether "/r/a" is a folder.
    bool folderExists = stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    SetLastError(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return;
  }
  SetLastError(host::ErrorFromErrno(error));
}

// Only the owner's write bit counts, and a folder is never read-only.
bool IsReadOnly(const struct stat& info) { return !S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0; }

DWORD AttributesOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnly(info)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

std::int64_t ModificationNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

std::int64_t AccessNs(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_atim.tv_sec) * 1000000000LL + info.st_atim.tv_nsec;
}

void FillFindData(const struct stat& info, const std::u16string& name, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(info);
  // The host keeps no creation time that can be set; the last write stands in.
  data->ftCreationTime = host::DeviceFileTimeFromHost(ModificationNs(info));
  data->ftLastWriteTime = data->ftCreationTime;
  data->ftLastAccessTime = host::DeviceFileTimeFromHost(AccessNs(info));
  if (!S_ISDIR(info.st_mode)) {
    auto size = static_cast<std::uint64_t>(info.st_size);
    // A size of 0x100000005 is stored as high 1, low 5. Folders keep the zeros from memset.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  }
  data->dwOID = static_cast<DWORD>(info.st_ino);
  // Leaves room for the closing zero in the 260 characters.
  std::size_t n = std::min<std::size_t>(name.size(), 259);
  std::memcpy(data->cFileName, name.data(), n * sizeof(WCHAR));
  data->cFileName[n] = 0;
}

}  // namespace ce::fs
