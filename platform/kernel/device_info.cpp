// Device information: the device identifier and the memory status.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace {

// The identifier is 24 bytes in one run: the first 8 are the preset part, the next 16 the platform
// part. The id file holds them as 48 hex digits and a newline.
constexpr DWORD kPresetBytes = 8;
constexpr DWORD kPlatformBytes = 16;
constexpr DWORD kHeaderBytes = sizeof(DEVICE_ID);
constexpr DWORD kRecordBytes = kHeaderBytes + kPresetBytes + kPlatformBytes;

std::string HexText(const std::vector<BYTE>& bytes) {
  std::string text;
  char digits[3];
  for (BYTE b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// Stops at the newline or at a lone last digit. Anything but exactly 24 bytes is refused, so a
// file cut short does not pass as an identifier.
bool ParseHexText(const std::string& text, std::vector<BYTE>* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i + 1 < text.size() && text[i] != '\n'; i += 2) {
    unsigned value;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2X", &value) != 1) return false;
    bytes->push_back(static_cast<BYTE>(value));
  }
  return bytes->size() == kPresetBytes + kPlatformBytes;
}

bool ReadIdFile(const std::string& path, std::vector<BYTE>* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[128] = {};
  // One byte fewer than the buffer is read; the 49 characters of a whole file fit easily.
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return n > 0 && ParseHexText(std::string(buffer, static_cast<std::size_t>(n)), bytes);
}

// The identifier bytes of this device root: read from DIR/device-id, or made
// once. Two processes making it at the same time agree on the first one
// linked into place.
bool DeviceIdBytes(std::vector<BYTE>* bytes) {
  // The temporary name differs only by process id, so two threads of one process would write the
  // same file without this lock.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  host::NoInterruptScope noInterrupt;
  const std::string path = host::DeviceRoot() + "/device-id";
  if (ReadIdFile(path, bytes)) return true;

  std::vector<BYTE> fresh(kPresetBytes + kPlatformBytes);
  if (getrandom(fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size())) return false;
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = HexText(fresh) + "\n";
  // The text must be complete, and outside a scratch root synced, before the link gives it its
  // final name; otherwise a crash could leave a partial identifier there.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 (host::IsScratchRoot() || ::fsync(fd) == 0);
  ::close(fd);
  if (written) (void)::link(temporary.c_str(), path.c_str());  // fails when another process was first
  ::unlink(temporary.c_str());
  // Reads the file back instead of returning the fresh bytes: if another process linked first, its
  // identifier is the one that counts.
  return ReadIdFile(path, bytes);
}

// Saturates instead of wrapping: 6 GiB becomes 0xFFFFFFFF, where a plain cast would give 2 GiB.
DWORD Clamp(unsigned long long value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

}  // namespace

BOOL KernelIoControl(DWORD ioControlCode, LPVOID, DWORD, LPVOID outBuffer, DWORD outSize,
                     DWORD* bytesReturned) {
  // Cleared before any check, so every failure reports 0 bytes.
  if (bytesReturned) *bytesReturned = 0;
  if (ioControlCode != IOCTL_HAL_GET_DEVICEID) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (outBuffer == nullptr || outSize < kRecordBytes) {
    // A buffer too small for the record but large enough for a DWORD receives the needed size, in
    // the place where the full record also begins with its size. A caller can thus ask with a
    // small buffer first and then call again.
    if (outBuffer != nullptr && outSize >= sizeof(DWORD)) {
      DWORD needed = kRecordBytes;
      std::memcpy(outBuffer, &needed, sizeof needed);
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::vector<BYTE> bytes;
  if (!DeviceIdBytes(&bytes)) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  // The values are the total size, then offset and length of the preset part, then offset and
  // length of the platform part. Offsets count from the start of the record, so the platform part
  // begins 8 bytes after the preset part.
  DEVICE_ID header{kRecordBytes, kHeaderBytes, kPresetBytes, kHeaderBytes + kPresetBytes, kPlatformBytes};
  auto* out = static_cast<BYTE*>(outBuffer);
  std::memcpy(out, &header, sizeof header);
  std::memcpy(out + kHeaderBytes, bytes.data(), bytes.size());
  if (bytesReturned) *bytesReturned = kRecordBytes;
  return TRUE;
}

void GlobalMemoryStatus(MEMORYSTATUS* status) {
  if (status == nullptr) return;
  // Zeroed first, so if sysinfo fails the physical and page file figures and the load all come out
  // as 0.
  struct sysinfo info {};
  sysinfo(&info);
  // sysinfo counts memory in blocks of mem_unit bytes; 0 is taken as 1 so the products below stay
  // meaningful.
  const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
  const unsigned long long total = info.totalram * unit;
  const unsigned long long available = (info.freeram + info.bufferram) * unit;
  status->dwLength = sizeof *status;
  // With 1000 total and 250 available this gives 100 - 25 = 75. A total of 0 skips the division.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  status->dwTotalPhys = Clamp(total);
  status->dwAvailPhys = Clamp(available);
  status->dwTotalPageFile = Clamp(info.totalswap * unit);
  status->dwAvailPageFile = Clamp(info.freeswap * unit);
  // The address space of a process, less what it holds resident.
  status->dwTotalVirtual = 0x7FFFFFFFu;
  // Stands as the answer if statm cannot be read or parsed.
  status->dwAvailVirtual = status->dwTotalVirtual;
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    // The second number in statm is the resident size in pages, hence the page size below.
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) == 2) {
      unsigned long long used =
          static_cast<unsigned long long>(resident) * static_cast<unsigned long long>(getpagesize());
      status->dwAvailVirtual =
          used >= status->dwTotalVirtual ? 0 : status->dwTotalVirtual - static_cast<DWORD>(used);
    }
    std::fclose(statm);
  }
}

}  // namespace ce
