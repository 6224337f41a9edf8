// File handles (CreateFileW, ReadFile, WriteFile, …) and the stream
// functions on device paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "platform/base/text_codec.h"
#include "platform/fs/fs_internal.h"
#include "platform/kernel/device_clock.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace {

// Opens names such as COM1: for CreateFileW. It is atomic because one thread may set it while
// another opens a file; while it is null, device names are reported as not found.
std::atomic<host::DeviceFileOpener> g_deviceOpener{nullptr};

// Owns one host descriptor from construction until Close or destruction. The access asked for at
// open is kept beside it and checked before each read and write, so a denied call gives
// ERROR_ACCESS_DENIED without reaching the host.
class FileObject : public host::KernelObject {
 public:
  FileObject(int fd, bool canRead, bool canWrite) : fd_(fd), canRead_(canRead), canWrite_(canWrite) {}
  ~FileObject() override { CloseFd(); }

  // The descriptor goes at once, even if a caller still holds the shared pointer; that caller then
  // finds fd_ at -1 and its host calls fail.
  BOOL Close() override {
    CloseFd();
    return TRUE;
  }

  // Reads until size bytes have come, the file ends or the host reports an error. With size 16 and
  // 4 bytes left, the first read gives 4, the next gives 0, and the result is TRUE with 4 in done.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    if (!canRead_) {
      if (done) *done = 0;
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    DWORD total = 0;
    while (total < size) {
      ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, size - total);
      // A signal came before any byte was moved, so the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Bytes that came before the error are still reported.
        if (done) *done = total;
        SetLastError(host::ErrorFromErrno(errno));
        return FALSE;
      }
      if (n == 0) break;  // end of file: TRUE with fewer bytes
      total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
  }

  // The host may take fewer bytes than asked, so the loop sends the rest: with size 10 and a first
  // write of 6, the next starts at buffer + 6 with 4 to go.
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    if (!canWrite_) {
      if (done) *done = 0;
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    DWORD total = 0;
    while (total < size) {
      ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + total, size - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (done) *done = total;
        SetLastError(host::ErrorFromErrno(errno));
        return FALSE;
      }
      total += static_cast<DWORD>(n);
    }
    if (done) *done = total;
    return TRUE;
  }

  // Lent to the calls below that need the descriptor itself; the object still owns it, so they
  // must not close it.
  int fd() const { return fd_; }
  bool canWrite() const { return canWrite_; }

 private:
  // May run twice, from Close and then from the destructor; the second run finds -1 and does
  // nothing.
  void CloseFd() {
    if (fd_ < 0) return;
    host::NoInterruptScope noInterrupt;
    ::close(fd_);
    // The host hands out closed descriptor numbers again, so a number kept here could later close
    // some other file.
    fd_ = -1;
  }

  int fd_;
  const bool canRead_;
  const bool canWrite_;
};

// Gives null when the handle is not an open file; the callers below then return their failure
// value and do not set the last error themselves.
std::shared_ptr<FileObject> FileOf(HANDLE handle) { return host::ObjectAs<FileObject>(handle); }

}  // namespace

namespace host {

void SetDeviceFileOpener(DeviceFileOpener opener) { g_deviceOpener.store(opener); }

// Accepts three to five ASCII letters, one digit, a colon and then the end. COM1: passes; C: has
// too few letters, and \COM1: stops the count at zero.
bool IsDeviceFileName(LPCWSTR name) {
  if (name == nullptr) return false;
  std::size_t letters = 0;
  while ((name[letters] >= u'A' && name[letters] <= u'Z') ||
         (name[letters] >= u'a' && name[letters] <= u'z')) {
    ++letters;
  }
  // The conditions stop at the first mismatch, so each later character is read only after the one
  // before it proved not to be the terminator.
  return letters >= 3 && letters <= 5 && name[letters] >= u'0' && name[letters] <= u'9' &&
         name[letters + 1] == u':' && name[letters + 2] == 0;
}

}  // namespace host

// Works in a fixed order: device names, path mapping, disposition to open flags, checks against
// the file that is there, then the host open. Share mode, security attributes and the template
// handle are ignored. The last error is set on success too, because callers learn from it whether
// the file was already there.
HANDLE CreateFileW(LPCWSTR devicePath, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
  // Must come before the mapping, which refuses names with a colon.
  if (host::IsDeviceFileName(devicePath)) {
    // Loaded once, so the pointer tested is the pointer called even if another thread changes it
    // meanwhile.
    if (auto opener = g_deviceOpener.load()) {
      return opener(devicePath, access, 0, creationDisposition, flagsAndAttributes);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path;
  if (!fs::MapOrFail(devicePath, &path)) return INVALID_HANDLE_VALUE;

  const bool canRead = (access & GENERIC_READ) != 0;
  const bool canWrite = (access & GENERIC_WRITE) != 0;
  // With neither right asked for, the host file is opened for reading, but canRead stays false and
  // Read refuses.
  int flags = O_CLOEXEC | (canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (creationDisposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      // Emptying a file needs write access; without it the call is a bad parameter, not a denied
      // access.
      if (!canWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }

  struct stat info;
  // Taken before the open, since afterwards the file exists either way and the last error below
  // could not be decided. stat follows links, so a link to a folder counts as a folder.
  const bool existed = stat(path.c_str(), &info) == 0;
  if (existed && S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && creationDisposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  // The host may let a privileged user write anyway; the device does not.
  if (existed && fs::IsReadOnly(info) && (canWrite || (flags & O_TRUNC))) {
    // O_TRUNC counts as writing, so CREATE_ALWAYS with GENERIC_READ alone is refused on a
    // read-only file too.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Matters only when the open creates the file; one that exists keeps its bits. A new 0444 file
  // can still be written through this descriptor, as the mode is checked from the next open on.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd;
  {
    host::NoInterruptScope noInterrupt;
    fd = ::open(path.c_str(), flags, mode);
  }
  if (fd < 0) {
    // Still possible after the check above, if another process makes the file between stat and
    // open.
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      fs::FailFromErrno(errno, path);
    }
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = host::RegisterHandle(std::make_shared<FileObject>(fd, canRead, canWrite));
  // These two succeed whether or not the file was there, so the caller needs ERROR_ALREADY_EXISTS
  // to tell the cases apart.
  const bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  // Set after RegisterHandle, so that nothing done there can change what the caller reads.
  SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Goes through ObjectOf and the virtual Read, so it serves other kernel objects as well as files.
// The count is zeroed first, which leaves it defined on the early returns.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void*) {
  if (bytesRead) *bytesRead = 0;
  if (buffer == nullptr && bytesToRead != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = host::ObjectOf(file);
  if (!object) return FALSE;
  return object->Read(buffer, bytesToRead, bytesRead);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void*) {
  if (bytesWritten) *bytesWritten = 0;
  // A null buffer is accepted for zero bytes; on a writable file the loop then does not run and
  // the result is TRUE with a count of 0.
  if (buffer == nullptr && bytesToWrite != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = host::ObjectOf(file);
  if (!object) return FALSE;
  return object->Write(buffer, bytesToWrite, bytesWritten);
}

// Works out the absolute target first, so that a negative one is refused before the file position
// changes. With distanceHigh null the distance is a signed 32-bit value, otherwise it is the low
// half of a 64-bit one.
DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto file = FileOf(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // The low half passes through an unsigned type so that its sign does not spread into the high
  // half: high 0 with distance -1 means 4294967295, and high -1 with distance -4 means -4.
  std::int64_t move =
      distanceHigh ? (static_cast<std::int64_t>(*distanceHigh) << 32) | static_cast<std::uint32_t>(distance)
                   : distance;
  int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
               : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END     ? SEEK_END
                                            : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = 0;
  if (whence == SEEK_CUR) base = lseek(file->fd(), 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat info;
    fstat(file->fd(), &info);
    base = info.st_size;
  }
  if (base + move < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // The target may lie past the end; the file grows only with a later write or SetEndOfFile.
  off_t position = lseek(file->fd(), base + move, SEEK_SET);
  if (position < 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  // Position 0x100000002 gives 1 here and 2 as the return value.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);  // a position of 0xFFFFFFFF is told from an error by this
  return static_cast<DWORD>(position & 0xFFFFFFFF);
}

// A size of 5 GiB, 0x140000000, gives 1 in sizeHigh and 0x40000000 as the result. A low half equal
// to INVALID_FILE_SIZE is told from a failure by the ERROR_SUCCESS set below.
DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
  auto file = FileOf(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat info;
  if (fstat(file->fd(), &info) != 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFF);
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  host::NoInterruptScope noInterrupt;
  // A scratch root skips the fsync and reports success without it; elsewhere TRUE means that the
  // fsync went through.
  if (!host::IsScratchRoot() && ::fsync(file->fd()) != 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// The current position becomes the end, so callers seek first. At position 5 a file of 10 bytes
// keeps its first 5; past the end the host fills the gap with zeros.
BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!file->canWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t position = lseek(file->fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd(), position) != 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  struct stat info;
  if (fstat(file->fd(), &info) != 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return FALSE;
  }
  // Host times pass through the device clock, so a program sees them on the same scale as the
  // device time it has set.
  FILETIME written = host::DeviceFileTimeFromHost(fs::ModificationNs(info));
  if (creation) *creation = written;  // the host keeps no settable creation time
  if (lastAccess) *lastAccess = host::DeviceFileTimeFromHost(fs::AccessNs(info));
  if (lastWrite) *lastWrite = written;
  return TRUE;
}

// The creation time is accepted and ignored. A null pointer leaves that time unchanged, by way of
// UTIME_OMIT.
BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  auto toTimespec = [](const FILETIME* t) {
    timespec spec{0, UTIME_OMIT};
    if (t != nullptr) {
      std::int64_t ns = host::HostUnixNsFromDeviceFileTime(*t);
      // Rounds down, because futimens wants tv_nsec from 0 to 999999999. For ns = -1 this gives -1
      // seconds and 999999999 ns; plain division would give 0 and -1.
      spec.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000LL : (ns - 999999999LL) / 1000000000LL);
      spec.tv_nsec = static_cast<long>(ns - static_cast<std::int64_t>(spec.tv_sec) * 1000000000LL);
    }
    return spec;
  };
  timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
  if (futimens(file->fd(), times) != 0) {
    SetLastError(host::ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// --- stream functions ----------------------------------------------------------

bool host::StoreIsFull() {
  // The presence of the file is what counts, not its content. It is looked up at each call, so
  // making or removing it takes effect at the next open.
  struct stat info;
  return ::stat((host::RunFolder() + "/" + kStoreFullFile).c_str(), &info) == 0;
}

namespace {

// A stream over a file of a full store: reads, seeks and the close go to the
// file, every write fails as on a full flash (ENOSPC).
ssize_t FullStoreRead(void* cookie, char* buffer, std::size_t size) {
  const std::size_t n = std::fread(buffer, 1, size, static_cast<std::FILE*>(cookie));
  // Bytes read before an error are handed over first; -1 is returned only when none came, and 0
  // without an error is the end of the file.
  return n == 0 && std::ferror(static_cast<std::FILE*>(cookie)) ? -1 : static_cast<ssize_t>(n);
}
ssize_t FullStoreWrite(void*, const char*, std::size_t) {
  errno = ENOSPC;
  return -1;
}
int FullStoreSeek(void* cookie, off64_t* position, int whence) {
  auto* file = static_cast<std::FILE*>(cookie);
  // The offset comes in relative to whence, and the caller expects the absolute position back in
  // the same variable, hence the ftello after the seek.
  if (fseeko(file, *position, whence) != 0) return -1;
  *position = ftello(file);
  return 0;
}
int FullStoreClose(void* cookie) { return std::fclose(static_cast<std::FILE*>(cookie)); }

// Takes over file: the wrapper closes it in FullStoreClose, and if no wrapper can be made it is
// closed here. The caller must go on with the result alone.
std::FILE* OnFullStore(std::FILE* file, const std::string& mode) {
  const cookie_io_functions_t functions{FullStoreRead, FullStoreWrite, FullStoreSeek, FullStoreClose};
  std::FILE* wrapped = fopencookie(file, mode.c_str(), functions);
  if (wrapped == nullptr) std::fclose(file);
  return wrapped;
}

// True for a path in the persistent flash "\\ResidentFlash".
bool InFlash(const std::u16string& devicePath) {
  // The closing separator is part of the prefix, so \ResidentFlash2\x does not match, nor does the
  // folder name alone.
  static constexpr char16_t kFlash[] = u"\\residentflash\\";
  std::size_t at = 0;
  for (const char16_t* c = kFlash; *c != 0; ++c, ++at) {
    if (at >= devicePath.size()) return false;
    char16_t d = devicePath[at] == u'/' ? u'\\' : devicePath[at];
    // Folding ASCII letters is enough, as the prefix has no others.
    if (d >= u'A' && d <= u'Z') d = static_cast<char16_t>(d - u'A' + u'a');
    if (d != *c) return false;
  }
  return true;
}

// Shared by fopen and _wfopen. The failures found here set both errno and the last error, since
// callers of stream functions may look at either.
std::FILE* OpenStream(const std::u16string& devicePath, std::string mode) {
  std::string hostMode;
  for (char c : mode) {
    // The text flag is dropped and line ends are not translated: "a+t" opens as "a+".
    if (c != 't') hostMode.push_back(c);
  }
  if (hostMode.empty() || (hostMode[0] != 'r' && hostMode[0] != 'w' && hostMode[0] != 'a')) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path;
  DWORD error = host::MapDevicePath(devicePath, &path);
  if (error != ERROR_SUCCESS) {
    errno = error == ERROR_ACCESS_DENIED ? EACCES : EINVAL;
    SetLastError(error);
    return nullptr;
  }
  // "r+" writes as well, so it is refused on a read-only file where plain "r" is let through.
  const bool writes = hostMode[0] != 'r' || hostMode.find('+') != std::string::npos;
  struct stat info;
  // A missing file is no error yet; fopen creates it or fails according to the mode.
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) || (writes && fs::IsReadOnly(info))) {
      errno = EACCES;
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  hostMode += 'e';  // not inherited by started programs
  std::FILE* file;
  {
    host::NoInterruptScope noInterrupt;
    file = std::fopen(path.c_str(), hostMode.c_str());
  }
  if (file == nullptr) {
    // FailFromErrno may change errno on its way, so the value is kept and put back for the caller.
    int saved = errno;
    fs::FailFromErrno(saved, path);
    errno = saved;
  } else if (writes && InFlash(devicePath) && host::StoreIsFull()) {
    // The host file is already open by now, so mode "w" has created or emptied it before the first
    // write fails.
    file = OnFullStore(file, hostMode);
  }
  return file;
}

}  // namespace

std::FILE* fopen(const char* devicePath, const char* mode) {
  if (devicePath == nullptr || mode == nullptr) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenStream(text::WideFromCp1251(devicePath), mode);
}

std::FILE* _wfopen(LPCWSTR devicePath, LPCWSTR mode) {
  if (devicePath == nullptr || mode == nullptr) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string narrow;
  // A character outside ASCII becomes '?', which in first place fails the check for r, w or a in
  // OpenStream.
  for (const WCHAR* m = mode; *m; ++m) narrow.push_back(*m < 0x80 ? static_cast<char>(*m) : '?');
  return OpenStream(devicePath, narrow);
}

}  // namespace ce
