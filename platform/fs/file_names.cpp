// Names: delete, folders, move, copy, attributes, free space.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs/fs_internal.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace {

// Follows links, so the caller gets the data of the target; delete and move use lstat and judge
// the link itself.
bool StatOrFail(const std::string& path, struct stat* info) {
  if (stat(path.c_str(), info) == 0) return true;
  fs::FailFromErrno(errno, path);
  return false;
}

// Copies the content of `from` onto `to` with the source's permission bits
// and modification time (as the device keeps the last-write time). The copy
// is written beside `to` and renamed over it, so that a reader sees the old
// file or the whole new one, and a failed copy leaves the old file in place.
// With `flush` the copy is on the disk before it is renamed.
bool CopyContent(const std::string& from, const struct stat& source, const std::string& to,
                 bool flush = false) {
  host::NoInterruptScope noInterrupt;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fs::FailFromErrno(errno, from);
    return false;
  }
  // In the folder of `to`, so the rename at the end stays within one file system. mkostemp
  // replaces the X's in this string, which holds the real name from then on.
  std::string temporary = to + ".XXXXXX";
  int out = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    fs::FailFromErrno(errno, to);
    ::close(in);
    return false;
  }
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ERROR_READ_FAULT);
      ok = false;
      break;
    }
    if (n == 0) break;
    // A write may take part of the block; done moves on until all n bytes are out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
        ok = false;
        break;
      }
      done += w;
    }
    // The break after a failed write leaves the inner loop only; this one ends the copy.
    if (!ok) break;
  }
  if (ok) {
    // Mode and times follow the last write, because writing would move the modification time
    // again.
    fchmod(out, source.st_mode & 0777);
    timespec times[2] = {source.st_atim, source.st_mtim};
    futimens(out, times);
  }
  // After the mode and times, so that the flush covers them as well as the content.
  if (ok && flush && ::fsync(out) != 0) {
    SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    ok = false;
  }
  // Some write errors show up first at close. The close stands left of && and so runs in any case,
  // while ok keeps an earlier error from being replaced.
  if (::close(out) != 0 && ok) {
    SetLastError(ERROR_WRITE_FAULT);
    ok = false;
  }
  ::close(in);
  // Up to this point `to` has not been touched.
  if (ok && ::rename(temporary.c_str(), to.c_str()) != 0) {
    fs::FailFromErrno(errno, to);
    ok = false;
  }
  // The temporary file is removed on every failure after it was made.
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// A new or removed name is part of the folder, so making it last needs an fsync of the folder
// besides that of the file. Failures are ignored: the rename or unlink has already happened.
void FlushFolderOf(const std::string& path) {
  // "/a/b" gives "/a"; "/a" gives an empty string, which is opened as "/".
  const std::string folder = path.substr(0, path.rfind('/'));
  int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

BOOL DeleteFileW(LPCWSTR devicePath) {
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return FALSE;
  struct stat info;
  // lstat, because unlink takes away the link and not its target.
  if (lstat(path.c_str(), &info) != 0) {
    fs::FailFromErrno(errno, path);
    return FALSE;
  }
  // The host decides on unlink by the rights of the folder, not of the file, so the read-only bit
  // has to be checked here.
  if (S_ISDIR(info.st_mode) || fs::IsReadOnly(info)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::unlink(path.c_str()) != 0) {
    fs::FailFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR devicePath, SECURITY_ATTRIBUTES*) {
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return FALSE;
  if (::mkdir(path.c_str(), 0755) != 0) {
    // mkdir makes one level only; ENOENT means that the parent is missing, which is a path error
    // and not a file error.
    if (errno == ENOENT) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      fs::FailFromErrno(errno, path);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR devicePath) {
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return FALSE;
  // The path "\" maps to the object store itself, which must stay even when it is empty.
  if (path == host::ObjectStoreFolder()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::rmdir(path.c_str()) != 0) {
    if (errno == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else if (errno == EEXIST) {
      // POSIX lets a host report a folder with entries as EEXIST or ENOTEMPTY; this branch takes
      // the first, and the second goes to FailFromErrno.
      SetLastError(ERROR_DIR_NOT_EMPTY);
    } else {
      fs::FailFromErrno(errno, path);
    }
    return FALSE;
  }
  return TRUE;
}

// Without flags, a target that exists under another host path is refused.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, 0); }

// Renames on the host and falls back to copy and delete only between file systems, if the caller
// allows it. The checks before the rename matter because a host rename replaces an existing file
// without asking.
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  // Flags outside these three are refused before a path is looked at.
  if ((flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string source, target;
  if (!fs::MapOrFail(from, &source) || !fs::MapOrFail(to, &target)) return FALSE;
  struct stat sourceInfo;
  if (lstat(source.c_str(), &sourceInfo) != 0) {
    fs::FailFromErrno(errno, source);
    return FALSE;
  }
  if (source == host::ObjectStoreFolder()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A name that differs only in case is the same file: a rename in place.
  struct stat targetInfo;
  if (source != target && lstat(target.c_str(), &targetInfo) == 0) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    // Replacing is for files alone: a folder on either side is refused, as is a read-only target.
    if (S_ISDIR(targetInfo.st_mode) || S_ISDIR(sourceInfo.st_mode) || fs::IsReadOnly(targetInfo)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  const bool flush = (flags & MOVEFILE_WRITE_THROUGH) != 0;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    // The copy handles a single file, so a folder is not moved between file systems.
    if (errno != EXDEV || (flags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(sourceInfo.st_mode)) {
      fs::FailFromErrno(errno, target);
      return FALSE;
    }
    // Another host file system: the copy replaces `to` whole, then the
    // source goes.
    if (!CopyContent(source, sourceInfo, target, flush)) return FALSE;
    ::unlink(source.c_str());
    if (flush) FlushFolderOf(source);
  }
  // The new name lies in this folder, after the rename as well as after the copy.
  if (flush) FlushFolderOf(target);
  return TRUE;
}

// The target is checked before its content is touched: failIfExists first, then folder and
// read-only, then whether both names lead to one file.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  std::string source, target;
  if (!fs::MapOrFail(from, &source) || !fs::MapOrFail(to, &target)) return FALSE;
  struct stat info;
  if (!StatOrFail(source, &info)) return FALSE;
  if (S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(existing.st_mode) || fs::IsReadOnly(existing)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Two paths can lead to one file through a link; device and inode numbers together show it
    // where the names do not.
    if (existing.st_dev == info.st_dev && existing.st_ino == info.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // a copy onto itself would empty the file
      return FALSE;
    }
  }
  return CopyContent(source, info, target) ? TRUE : FALSE;
}

DWORD GetFileAttributesW(LPCWSTR devicePath) {
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return INVALID_FILE_ATTRIBUTES;
  struct stat info;
  if (!StatOrFail(path, &info)) return INVALID_FILE_ATTRIBUTES;
  return fs::AttributesOf(info);
}

BOOL SetFileAttributesW(LPCWSTR devicePath, DWORD attributes) {
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return FALSE;
  struct stat info;
  if (!StatOrFail(path, &info)) return FALSE;
  if (S_ISDIR(info.st_mode)) return TRUE;  // folders have no attributes to change here
  // Only the read-only bit has a host form; hidden, system and archive are
  // accepted and not kept.
  mode_t mode = info.st_mode & 07777;
  // Setting the bit takes away all three write permissions, so 0664 becomes 0444; clearing it
  // gives back the owner's alone, so 0444 becomes 0644.
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
  if (::chmod(path.c_str(), mode) != 0) {
    fs::FailFromErrno(errno, path);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR devicePath, GET_FILEEX_INFO_LEVELS level, WIN32_FILE_ATTRIBUTE_DATA* data) {
  // Checked before the mapping, so a bad level or a null structure gives the same error whatever
  // the path.
  if (level != GetFileExInfoStandard || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return FALSE;
  struct stat info;
  if (!StatOrFail(path, &info)) return FALSE;
  fs::FillFindData(info, u"", data);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR devicePath, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  // A null or empty path means the object store; another path replaces this value.
  std::string path = host::ObjectStoreFolder();
  if (devicePath != nullptr && devicePath[0] != 0 && !fs::MapOrFail(devicePath, &path)) return FALSE;
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) {
    fs::FailFromErrno(errno, path);
    return FALSE;
  }
  // f_bavail leaves out the blocks kept for privileged users, which f_bfree includes. The cast
  // comes first so that the product is 64 bits wide: 2000000 blocks of 4096 bytes are 8192000000,
  // too many for 32 bits.
  if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(info.f_bavail) * info.f_frsize;
  if (total) total->QuadPart = static_cast<ULONGLONG>(info.f_blocks) * info.f_frsize;
  if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(info.f_bfree) * info.f_frsize;
  return TRUE;
}

BOOL GetStoreInformation(STORE_INFORMATION* store) {
  if (store == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULARGE_INTEGER available, total;
  if (!GetDiskFreeSpaceExW(nullptr, &available, &total, nullptr)) return FALSE;
  // The fields are 32 bits wide, so larger sizes stop at 0xFFFFFFFF. A plain cast would keep the
  // low half and report exactly 4 GiB as 0.
  auto clamp = [](ULONGLONG v) { return static_cast<DWORD>(v > 0xFFFFFFFFull ? 0xFFFFFFFFull : v); };
  store->dwStoreSize = clamp(total.QuadPart);
  store->dwFreeSize = clamp(available.QuadPart);
  return TRUE;
}

}  // namespace ce
