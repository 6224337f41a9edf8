/*
 * Exchanges the network settings with the adapter's registry key. A call reads the lease values or
 * the static ones, depending on the DHCP setting; with a static address, mode 2 writes the
 * settings to the key instead of taking its values. What was read then replaces the settings where
 * it differs, and under DHCP the adapter may be bound again. Any change ends in new network pages
 * and, except in mode 11, in a saved settings file. The functions share the global Settings, and
 * an empty string means "no value, keep the setting" throughout.
 */
#include "spooler/webadmin/tcpip_settings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/text_codec.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/shared_state.h"
#include "spooler/services/device_identity.h"
#include "spooler/services/maintenance.h"
#include "spooler/services/status_report.h"
#include "spooler/webadmin/web_pages.h"

namespace spooler {
namespace {

constexpr ce::LONG kOk = static_cast<ce::LONG>(ce::ERROR_SUCCESS);
constexpr ce::REGSAM kReadWrite = 0x2001F;
constexpr char16_t kAdapterKey[] = u"Comm\\ENDS4ISA1\\Parms\\TcpIp";
constexpr char16_t kDefaultStaticAddressValue[] = u"DefaultStaticAddress";
constexpr char kFallbackDefaultAddress[] = "127.0.0.2";

// A string value into a 256-byte buffer: it counts when it is a string whose
// first character is not zero; it is cut at the size the registry reports.
std::u16string ReadAddress(ce::HKEY key, const char16_t* name) {
  char16_t buffer[128] = {};
  ce::DWORD type = 0, size = sizeof buffer;
  if (ce::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<ce::BYTE*>(buffer), &size) != kOk ||
      type != ce::REG_SZ || buffer[0] == 0)
    return {};
  std::u16string value(buffer, std::min<std::size_t>(size / sizeof(char16_t), 128));
  const std::size_t nul = value.find(u'\0');
  if (nul != std::u16string::npos) value.resize(nul);
  return value;
}

// The stored size is twice the number of characters, without the zero.
void WriteAddress(ce::HKEY key, const char16_t* name, const char* value) {
  const std::u16string wide = ce::text::WideFromCp1251(value);
  ce::RegSetValueExW(key, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(wide.c_str()),
                     static_cast<ce::DWORD>(wide.size() * sizeof(char16_t)));
}

void WriteDhcp(ce::HKEY key, bool on) {
  const ce::DWORD value = on ? 1 : 0;
  ce::RegSetValueExW(key, u"EnableDHCP", 0, ce::REG_DWORD, reinterpret_cast<const ce::BYTE*>(&value),
                     sizeof value);
}

// Takes a value read from the adapter into a setting; true when it changed.
bool TakeInForce(const std::u16string& value, char (&setting)[kAddressCapacity + 1]) {
  if (value.empty()) return false;
  char converted[kAddressCapacity + 1];
  // The value goes through the same code page and field size as the setting before the two are
  // compared, so a difference in form alone does not count as a change.
  CopyToField(converted, ToScratchAnsi(value));
  if (std::strcmp(converted, setting) == 0) return false;
  CopyToField(setting, converted);
  return true;
}

bool IsLoopback(const char* address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address, &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// The device binds loopback addresses only; a stored static address is
// bound from the next boot when it is one, and otherwise only kept.
void ReportStaticAddress(const char* address) {
  char text[160];
  if (IsLoopback(address))
    std::snprintf(text, sizeof text, "static address %s stored; the device listens on it from the next start",
                  address);
  else
    std::snprintf(text, sizeof text,
                  "static address %s stored and not bound: only loopback addresses are bound", address);
  WriteLog("IPAD", text);
  std::printf("KSpooler: %s\n", text);
  std::fflush(stdout);
}

}  // namespace

// Falls back to the constant when the key cannot be opened and also when its value is missing,
// empty or not a string.
std::string FixedDefaultAddress() {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kDeviceSettingsKey, 0, ce::KEY_READ, &key) != kOk)
    return kFallbackDefaultAddress;
  const std::u16string value = ReadAddress(key, kDefaultStaticAddressValue);
  ce::RegCloseKey(key);
  return value.empty() ? kFallbackDefaultAddress : ce::text::Utf8FromWide(value);
}

void ApplyTcpIpSettings(int mode) {
  ShowWaitCursor();
  std::u16string address, mask, gate;
  bool changed = false;

  ce::HKEY key = nullptr;
  ce::DWORD disposition = 0;
  // If the key cannot be opened, the three texts stay empty and no setting is replaced, but the
  // DHCP check further down still runs.
  if (ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kAdapterKey, 0, nullptr, 0, kReadWrite, nullptr, &key,
                          &disposition) == kOk) {
    if (Settings.dhcp != 0) {
      address = ReadAddress(key, u"DhcpIPAddress");
      mask = ReadAddress(key, u"DhcpSubnetMask");
      gate = ReadAddress(key, u"DhcpDefaultGateway");
      WriteDhcp(key, true);
    } else {
      address = ReadAddress(key, u"IpAddress");
      mask = ReadAddress(key, u"Subnetmask");
      gate = ReadAddress(key, u"DefaultGateway");
      if (mode == 2) {
        WriteAddress(key, u"IpAddress", Settings.ipAddress);
        WriteAddress(key, u"Subnetmask", Settings.ipMask);
        WriteAddress(key, u"DefaultGateway", Settings.ipGate);
        // The values just written replace those read before. Otherwise the old registry addresses
        // would be copied back over the new settings below.
        address = ce::text::WideFromCp1251(Settings.ipAddress);
        mask = ce::text::WideFromCp1251(Settings.ipMask);
        gate = ce::text::WideFromCp1251(Settings.ipGate);
        changed = true;
        ReportStaticAddress(Settings.ipAddress);
      }
      WriteDhcp(key, false);
    }
    ce::RegCloseKey(key);
  }

  // TakeInForce stands on the left because it does the copying: with `changed` first, a true value
  // would skip the call. The address is taken before the check below, which compares it.
  changed = TakeInForce(address, Settings.ipAddress) || changed;

  if (Settings.dhcp != 0) {
    CopyToField(shared.szCurrentIP, SelectOwnAddress());
    const bool own192 = std::strstr(Settings.ipAddress, "192.168.") != nullptr;
    if (FixedDefaultAddress() == Settings.ipAddress ||
        (own192 && std::strstr(Settings.ipGate, "192.168.") == nullptr) ||
        (!own192 && std::strstr(shared.szCurrentIP, "192.168.") != nullptr)) {
      RebindAdapter();
      ce::Sleep(1000);
    }
  }

  changed = TakeInForce(mask, Settings.ipMask) || changed;
  changed = TakeInForce(gate, Settings.ipGate) || changed;

  if (changed) {
    // Mode 11 leaves the settings file alone, but the pages still have to show the new values.
    if (mode != 11) WriteSettings();
    RewriteNetworkPages();
  }
  HideWaitCursor();
}

}  // namespace spooler
