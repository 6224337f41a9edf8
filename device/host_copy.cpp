/*
 * Copies single files and whole folders on the host with plain system calls, reporting failures
 * through an error code. CopyHostTree walks the folders and calls CopyHostFile for each regular
 * file, stopping at the first error.
 */
#include "device/host_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace device {
namespace fs = std::filesystem;

namespace {

// Call it right after the failing call, before a close can change errno.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Writes all `n` bytes; false with errno set.
bool WriteAll(int fd, const char* data, std::size_t n) {
  // write may take less than asked: after 100 of 300 bytes the loop goes on with the remaining
  // 200.
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool CopyHostFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ec = LastError();
    return false;
  }
  struct stat source {};
  if (::fstat(in, &source) != 0) {
    ec = LastError();
    ::close(in);
    return false;
  }
  // The umask may remove bits from this mode; the fchmod below puts them back.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.st_mode & 07777);
  if (out < 0) {
    ec = LastError();
    ::close(in);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(out, buffer, static_cast<std::size_t>(n)))) {
      ec = LastError();
      break;
    }
    if (n == 0) break;
  }
  // A file that was there keeps its mode through open; it takes the source's.
  struct stat target {};
  // Only a regular file gets the mode, so a target such as /dev/null keeps its own.
  if (!ec && ::fstat(out, &target) == 0 && S_ISREG(target.st_mode) &&
      ::fchmod(out, source.st_mode & 07777) != 0)
    ec = LastError();
  // close can report a late write error, but an earlier error takes precedence.
  if (::close(out) != 0 && !ec) ec = LastError();
  ::close(in);
  return !ec;
}

// Merges into an existing folder. Entries that are neither folder nor regular file are skipped.
bool CopyHostTree(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::create_directories(to, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
    const fs::path target = to / entry.path().filename();
    if (entry.is_directory(ec)) {
      if (!CopyHostTree(entry.path(), target, ec)) return false;
    } else if (!ec && entry.is_regular_file(ec)) {
      if (!CopyHostFile(entry.path(), target, ec)) return false;
    }
    if (ec) return false;
  }
  return !ec;
}

}  // namespace device
