// The adapter's registry key and the network settings kept in step.
#include "spooler/webadmin/tcpip_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "spooler/base/settings.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

constexpr char16_t kKey[] = u"Comm\\ENDS4ISA1\\Parms\\TcpIp";
constexpr ce::LONG kOk = static_cast<ce::LONG>(ce::ERROR_SUCCESS);

class TcpIpSettingsTest : public testing::SpoolerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, ce::KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
              kOk);
    // The page holds only the start of an address block and its end, without the name "IPaddress".
    // That name comes in with the regenerated block, which is how PagesRewritten tells the two
    // apart.
    WriteFile("ResidentFlash/WWW/IP_e.htm", "<td><input type=\"radio\"\n</CENTER>\n");
  }
  void TearDown() override { ce::RegCloseKey(key_); }

  // Stores the text with its terminating zero, unlike the code under test, which leaves it out.
  // Raw makes this difference visible.
  void SetText(const char16_t* name, const std::u16string& value) {
    ce::RegSetValueExW(key_, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(value.c_str()),
                       static_cast<ce::DWORD>((value.size() + 1) * 2));
  }
  // The stored bytes of a string value; "<missing>" when there is none.
  std::string Raw(const char16_t* name) {
    ce::BYTE data[256];
    ce::DWORD type = 0, size = sizeof data;
    if (ce::RegQueryValueExW(key_, name, nullptr, &type, data, &size) != kOk) return "<missing>";
    std::string text;
    for (ce::DWORD i = 0; i + 1 < size; i += 2)
      text.push_back(data[i] == 0 ? '0' : static_cast<char>(data[i]));
    return text;
  }
  ce::DWORD Number(const char16_t* name) {
    // 99 is neither of the values written for EnableDHCP, so a missing value cannot pass for 0 or
    // 1.
    ce::DWORD value = 99, type = 0, size = sizeof value;
    ce::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<ce::BYTE*>(&value), &size);
    return value;
  }
  void Addresses(const char* address, const char* mask, const char* gate) {
    CopyToField(Settings.ipAddress, address);
    CopyToField(Settings.ipMask, mask);
    CopyToField(Settings.ipGate, gate);
  }
  // The file's existence is the only sign, so within one test a check that nothing was saved must
  // come before the call that saves.
  bool Saved() { return FileExists("ResidentFlash/CFG.ini"); }
  bool PagesRewritten() {
    return ReadFile("ResidentFlash/WWW/IP_e.htm").find("IPaddress") != std::string::npos;
  }

  ce::HKEY key_ = nullptr;
};

TEST_F(TcpIpSettingsTest, StaticFormWritesTheAddressesSavesAndRewrites) {
  Settings.dhcp = 0;
  Addresses("127.0.0.5", "255.0.0.0", "127.0.0.1");
  ApplyTcpIpSettings(2);
  EXPECT_EQ(Raw(u"IpAddress"), "127.0.0.5") << "stored without its terminating zero";
  EXPECT_EQ(Raw(u"Subnetmask"), "255.0.0.0");
  EXPECT_EQ(Raw(u"DefaultGateway"), "127.0.0.1");
  EXPECT_EQ(Number(u"EnableDHCP"), 0u);
  EXPECT_TRUE(Saved()) << "the write sets the changed flag even when nothing differed";
  EXPECT_TRUE(PagesRewritten());
  bool reported = false;
  // Both wordings of the report contain the address followed by "stored", so this finds the entry
  // but does not tell which of the two was written.
  for (const std::string& line : LogEntries())
    reported = reported || line.find("127.0.0.5 stored") != std::string::npos;
  EXPECT_TRUE(reported) << "the event log says when the static address takes effect";
}

TEST_F(TcpIpSettingsTest, MenuModeReadsTheStaticAddressesBack) {
  Settings.dhcp = 0;
  Addresses("127.0.0.9", "255.255.0.0", "");
  SetText(u"IpAddress", u"127.0.0.3");
  SetText(u"Subnetmask", u"255.0.0.0");
  SetText(u"DefaultGateway", u"127.0.0.1");
  // In mode 1 the registry wins: all three settings differ from it and are replaced, and that
  // change causes the save.
  ApplyTcpIpSettings(1);
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.3");
  EXPECT_STREQ(Settings.ipMask, "255.0.0.0");
  EXPECT_STREQ(Settings.ipGate, "127.0.0.1");
  EXPECT_EQ(Raw(u"IpAddress"), "127.0.0.30") << "the menu's typed address waits for a mode-2 call";
  EXPECT_EQ(Number(u"EnableDHCP"), 0u);
  EXPECT_TRUE(Saved());
}

TEST_F(TcpIpSettingsTest, DhcpTakesTheLeaseAndKeepsOldValuesWithoutOne) {
  Settings.dhcp = 1;
  Addresses("127.0.0.8", "255.0.0.0", "127.0.0.1");
  // Even mode 2 writes no static address while DHCP is on, and it does not force the changed flag
  // there. With no lease values to read, nothing is saved.
  ApplyTcpIpSettings(2);
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.8") << "no lease yet: the old address stays";
  EXPECT_EQ(Number(u"EnableDHCP"), 1u);
  EXPECT_EQ(Raw(u"IpAddress"), "<missing>");
  EXPECT_FALSE(Saved());

  SetText(u"DhcpIPAddress", u"127.0.0.1");
  SetText(u"DhcpSubnetMask", u"255.0.0.0");
  ApplyTcpIpSettings(2);
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.1");
  EXPECT_STREQ(Settings.ipGate, "127.0.0.1") << "an empty lease gateway keeps the setting";
  EXPECT_TRUE(Saved());
}

TEST_F(TcpIpSettingsTest, FixedDefaultAddressRebindsTheAdapter) {
  Settings.dhcp = 1;
  // The key has no lease address, so the setting keeps the fixed default up to the comparison that
  // triggers the rebind.
  Addresses(FixedDefaultAddress().c_str(), "255.0.0.0", "");
  ApplyTcpIpSettings(1);
  bool rebound = false;
  for (const std::string& line : LogEntries()) rebound = rebound || line.rfind("BIND", 0) == 0;
  EXPECT_TRUE(rebound);
}

TEST_F(TcpIpSettingsTest, SettingsFileModeNeverSaves) {
  Settings.dhcp = 0;
  Addresses("127.0.0.9", "", "");
  SetText(u"IpAddress", u"127.0.0.3");
  ApplyTcpIpSettings(11);
  EXPECT_STREQ(Settings.ipAddress, "127.0.0.3");
  EXPECT_FALSE(Saved());
  EXPECT_TRUE(PagesRewritten());
}

}  // namespace
}  // namespace spooler
