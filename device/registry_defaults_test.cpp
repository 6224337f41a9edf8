#include "device/registry_defaults.h"

#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/registry/registry.h"

namespace device {
namespace {

std::string ReadText(const char16_t* name) {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kDeviceSettingsKey, 0, ce::KEY_READ, &key) != 0) return "<no key>";
  char16_t buffer[128] = {};
  ce::DWORD size = sizeof buffer, type = 0;
  ce::LONG rc = ce::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<ce::BYTE*>(buffer), &size);
  ce::RegCloseKey(key);
  if (rc != 0 || type != ce::REG_SZ) return "<none>";
  return ce::text::Utf8FromWide(buffer);
}

TEST(RegistryDefaults, LoopbackDefaultsOnceAndTheListenAddressEveryBoot) {
  ce::testing::TempDeviceRoot root;
  std::string error;
  ASSERT_TRUE(WriteRegistryDefaults("127.0.0.1", &error)) << error;
  EXPECT_EQ(ReadText(kMonitorServer.name), "127.0.0.1");
  EXPECT_EQ(ReadText(kRelayHost.name), "127.0.0.1");
  EXPECT_EQ(ReadText(kDefaultStaticAddress.name), "127.0.0.2");
  EXPECT_EQ(ReadText(kListenAddressName), "127.0.0.1");

  // An operator's change stays across boots; --listen is taken anew.
  ce::HKEY key = nullptr;
  ASSERT_EQ(ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kDeviceSettingsKey, 0, ce::KEY_ALL_ACCESS, &key), 0);
  const std::u16string mine = u"127.0.0.9";
  ASSERT_EQ(ce::RegSetValueExW(key, kMonitorServer.name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(mine.c_str()),
                               static_cast<ce::DWORD>((mine.size() + 1) * 2)),
            0);
  ce::RegCloseKey(key);
  ASSERT_TRUE(WriteRegistryDefaults("::1", &error)) << error;
  EXPECT_EQ(ReadText(kMonitorServer.name), "127.0.0.9");
  EXPECT_EQ(ReadText(kListenAddressName), "::1");
}

}  // namespace
}  // namespace device
