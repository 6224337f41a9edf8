/*
 * Runs WriteRegistryDefaults on a temporary device root and reads the outcome back through the
 * registry calls. Read turns a stored value into text for comparison, and SetText plays the owner
 * who changes a setting between boots. Each test makes its TempDeviceRoot before the first
 * registry call, and a further WriteRegistryDefaults in the same test stands for the next boot.
 */
#include "device/registry_defaults.h"

#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/registry/registry.h"

namespace device {
namespace {

// The value as text ("<none>" when missing), numbers in decimal.
std::string Read(const std::u16string& keyName, const std::u16string& name) {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, keyName.c_str(), 0, ce::KEY_READ, &key) != 0) return "<none>";
  ce::BYTE buffer[256] = {};
  ce::DWORD size = sizeof buffer, type = 0;
  ce::LONG rc = ce::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size);
  ce::RegCloseKey(key);
  if (rc != 0) return "<none>";
  if (type == ce::REG_DWORD) return std::to_string(*reinterpret_cast<ce::DWORD*>(buffer));
  return ce::text::Utf8FromWide(reinterpret_cast<const char16_t*>(buffer));
}

// ASSERT_EQ needs a function that returns void. A failure here ends only this helper; the calling
// test runs on.
void SetText(const std::u16string& keyName, const std::u16string& name, const std::u16string& value) {
  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, ce::KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
            0);
  ASSERT_EQ(
      ce::RegSetValueExW(key, name.c_str(), 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(value.c_str()),
                         static_cast<ce::DWORD>((value.size() + 1) * 2)),
      0);
  ce::RegCloseKey(key);
}

TEST(RegistryDefaults, FirstBootValues) {
  ce::testing::TempDeviceRoot root;
  std::string error;
  ASSERT_TRUE(WriteRegistryDefaults("127.0.0.1", &error)) << error;
  struct Expected {
    std::u16string key, name;
    std::string value;
  };
  const Expected expected[] = {
      {kDeviceSettingsKey, u"MonitorServer", "127.0.0.1"},  // every outside host is loopback
      {kDeviceSettingsKey, u"RelayHost", "127.0.0.1"},
      {kDeviceSettingsKey, u"DefaultStaticAddress", "127.0.0.2"},
      {kDeviceSettingsKey, u"ListenAddress", "127.0.0.1"},
      {u"Comm\\HTTPD", u"IsEnabled", "1"},
      {u"Comm\\HTTPD\\VROOTS\\/", u"Default", "\\ResidentFlash\\WWW"},
      {kAdapterKey, u"EnableDHCP", "1"},
      {kAdapterKey, u"DhcpIPAddress", "127.0.0.1"},
      {kAdapterKey, u"DhcpSubnetMask", "255.0.0.0"},
  };
  for (const Expected& e : expected)
    EXPECT_EQ(Read(e.key, e.name), e.value)
        << ce::text::Utf8FromWide(e.key) << " " << ce::text::Utf8FromWide(e.name);
}

TEST(RegistryDefaults, ChangedValuesStayAndTheListenAddressFollowsTheOption) {
  ce::testing::TempDeviceRoot root;
  std::string error;
  ASSERT_TRUE(WriteRegistryDefaults("127.0.0.1", &error)) << error;
  // MonitorServer is a kWhenMissing value, so the next boot finds it present and skips it, while
  // the kEveryBoot values take the new address.
  SetText(kDeviceSettingsKey, u"MonitorServer", u"127.0.0.9");
  ASSERT_TRUE(WriteRegistryDefaults("127.0.0.5", &error)) << error;
  EXPECT_EQ(Read(kDeviceSettingsKey, u"MonitorServer"), "127.0.0.9");
  EXPECT_EQ(Read(kDeviceSettingsKey, u"ListenAddress"), "127.0.0.5");
  EXPECT_EQ(Read(kAdapterKey, u"DhcpIPAddress"), "127.0.0.5") << "the lease follows the listen address";

  // An IPv6 listen address gives the adapter no IPv4 lease, nor keeps the last one.
  ASSERT_TRUE(WriteRegistryDefaults("::1", &error)) << error;
  EXPECT_EQ(Read(kDeviceSettingsKey, u"ListenAddress"), "::1");
  EXPECT_EQ(Read(kAdapterKey, u"DhcpIPAddress"), "<none>");
  EXPECT_EQ(Read(kAdapterKey, u"DhcpSubnetMask"), "<none>");
}

}  // namespace
}  // namespace device
