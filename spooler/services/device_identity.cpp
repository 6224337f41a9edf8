/*
 * Finds out what identifies the device and stores it in the shared state: the platform's
 * identifier, the last two bytes of a MAC address and the address it reports as its own.
 * DeviceIdFromAnswer and ChooseOwnAddress work on their arguments alone, apart from the system
 * calls that feed them, so they can be tested with made-up input. CopyDriverFiles stands apart and
 * only copies files.
 */
#include "spooler/services/device_identity.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/net/adapter_info.h"
#include "platform/net/winsock.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"

namespace spooler {

namespace {

constexpr std::size_t kDeviceIdAnswerSize = 4096;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The IPv4 addresses the resolver gives for the host's own name.
std::vector<std::string> OwnAddresses() {
  std::vector<std::string> addresses;
  char name[256] = {};
  if (ce::gethostname(name, sizeof name - 1) != 0) return addresses;
  const ce::hostent* host = ce::gethostbyname(name);
  // Exactly 4 bytes are copied from each entry below, so any other address length is turned away
  // here.
  if (host == nullptr || host->h_addr_list == nullptr || host->h_length != 4) return addresses;
  for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
    ce::in_addr address{};
    std::memcpy(&address.s_addr, *entry, 4);
    // inet_ntoa reuses one buffer, so the text is copied into the list before the next call
    // overwrites it.
    addresses.push_back(ce::inet_ntoa(address));
  }
  return addresses;
}

}  // namespace

void CopyDriverFiles() {
  ce::WIN32_FIND_DATAW found{};
  ce::HANDLE find = ce::FindFirstFileW(u"\\ResidentFlash\\Drivers\\*.*", &found);
  if (find == ce::INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name(found.cFileName);
    // The last argument makes the copy fail when the target exists, which keeps files already in
    // the Windows folder.
    ce::CopyFileW((u"\\ResidentFlash\\Drivers\\" + name).c_str(), (u"\\Windows\\" + name).c_str(), ce::TRUE);
  } while (ce::FindNextFileW(find, &found));
  ce::FindClose(find);
}

std::string DeviceIdFromAnswer(const unsigned char* answer, std::size_t size) {
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", unsigned{answer[i]});
    hex += digits;
  }
  // 54 digits take 27 bytes. With 26 there are only 52 digits, and the result is empty.
  if (hex.size() < 54) return {};
  return hex.substr(40, 2) + hex.substr(45, 9);
}

void ReadDeviceId() {
  auto answer = std::make_unique<unsigned char[]>(kDeviceIdAnswerSize);
  ce::DWORD returned = 0;
  ce::BOOL done = ce::FALSE;
  // Asked twice, as the device does; the second answer counts.
  for (int i = 0; i < 2; ++i) {
    // Cleared and given its size again each round, because the first answer has overwritten the
    // buffer.
    std::memset(answer.get(), 0, kDeviceIdAnswerSize);
    auto* header = reinterpret_cast<ce::DEVICE_ID*>(answer.get());
    header->dwSize = kDeviceIdAnswerSize;
    done = ce::KernelIoControl(ce::IOCTL_HAL_GET_DEVICEID, nullptr, 0, answer.get(), kDeviceIdAnswerSize,
                               &returned);
  }
  std::string id;
  if (done) {
    // The answer's own size bounds what is converted.
    const auto* header = reinterpret_cast<const ce::DEVICE_ID*>(answer.get());
    const std::size_t size = std::min<std::size_t>(header->dwSize, kDeviceIdAnswerSize);
    id = DeviceIdFromAnswer(answer.get(), size);
  }
  if (id.empty()) {
    WriteLog("UNIQ", "ERROR");
    id = kNoDeviceId;
  } else {
    WriteLog("UNIQ", id);
  }
  shared.strDeviceId = std::u16string(id.begin(), id.end());
}

void ReadMacAddress() {
  ce::ULONG size = 0;
  // The first call passes no buffer and is expected to fail with an overflow, which yields the
  // size to allocate.
  if (ce::GetAdaptersInfo(nullptr, &size) != ce::ERROR_BUFFER_OVERFLOW || size == 0) return;
  std::vector<unsigned char> buffer(size);
  auto* adapters = reinterpret_cast<ce::IP_ADAPTER_INFO*>(buffer.data());
  if (ce::GetAdaptersInfo(adapters, &size) != ce::ERROR_SUCCESS) return;
  for (const ce::IP_ADAPTER_INFO* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
    if (std::strcmp(adapter->AdapterName, "SC2410 USB Cable:") == 0) continue;
    const ce::BYTE* mac = adapter->Address;
    char text[32];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    WriteLog("MAC ", text);
    // The last two bytes form one number: 0x12 and 0x34 give 18 × 256 + 52 = 4660. Only the first
    // adapter that is not skipped is used.
    shared.nMacNumber = mac[4] * 256u + mac[5];
    return;
  }
}

std::string ChooseOwnAddress(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    if (StartsWith(address, "10.")) return address;
  }
  for (const std::string& address : addresses) {
    if (!StartsWith(address, "192.168.55.") && !StartsWith(address, "127.0.0.")) return address;
  }
  if (!addresses.empty()) return addresses.front();
  return "127.0.0.1";
}

const char* SelectOwnAddress() {
  CopyToField(shared.szScratch, ChooseOwnAddress(OwnAddresses()).c_str());
  // The pointer leads into the shared scratch field, so the text lasts only until that field is
  // written again.
  return shared.szScratch;
}

}  // namespace spooler
