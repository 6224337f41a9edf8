/*
 * Writes the new content to a temporary file in the target's folder and renames it over the
 * target, saving the first error as it goes.
 */
#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel_object.h"

namespace ce::host {

namespace {

// Together with the process id, keeps temporary names of concurrent calls apart.
std::atomic<unsigned> g_sequence{0};

int WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    // A write may take only part; the loop continues with the rest.
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

int ReplaceFileAtomically(const std::string& hostPath, std::string_view content, unsigned mode) {
  NoInterruptScope noInterrupt;
  std::string folder = ".";
  // "/a/b" gives "/a", "/b" gives "/", "b" gives ".".
  if (auto slash = hostPath.rfind('/'); slash != std::string::npos)
    folder = slash == 0 ? "/" : hostPath.substr(0, slash);
  std::string temporary = hostPath + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(g_sequence++);

  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  const bool durable = !IsScratchRoot();
  int error = WriteAll(fd, content);
  // Flushed before the rename, so the new name cannot outlast a power loss without its content.
  if (error == 0 && durable && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), hostPath.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    // Saved earlier, so unlink cannot change it.
    return error;
  }
  if (!durable) return 0;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace ce::host
