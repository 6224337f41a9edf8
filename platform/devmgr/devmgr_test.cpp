/*
 * Tests the device manager in two ways: with EchoDevice, a built-in device held in the test so
 * that its counters and switches can be reached, and with real libraries loaded from the test
 * driver folder. The registry belongs to the process, so the fixture removes all devices after
 * each test; libraries stay mapped until a test calls UnloadDrivers. The checks cover results and
 * last errors, and what open handles do once their device or library is gone.
 */
#include "platform/devmgr/devmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace ce::host {
namespace {

// Folder of the test driver libraries, given by a macro that the build must define.
const std::string kBin = PLOVEN_TEST_DRIVER_DIR;

// A built-in device that keeps the last write and counts opens and closes.
class EchoDevice final : public StreamDevice {
 public:
  // Counts before returning, so the first open context is 1; 0 would mean a refused open.
  DWORD Open(DWORD, DWORD) override { return refuseOpen ? 0 : ++opens; }
  BOOL Close(DWORD) override {
    ++closes;
    return TRUE;
  }
  DWORD Read(DWORD, void* buffer, DWORD count) override {
    if (failRead) return 0xFFFFFFFF;
    // Reading does not consume `last`, so repeated reads return the same bytes.
    DWORD n = std::min<DWORD>(count, static_cast<DWORD>(last.size()));
    std::memcpy(buffer, last.data(), n);
    return n;
  }
  DWORD Write(DWORD, const void* buffer, DWORD count) override {
    const auto* b = static_cast<const BYTE*>(buffer);
    last.assign(b, b + count);
    return count / 2;  // takes half, as a device with a full buffer may
  }
  BOOL IOControl(DWORD openContext, DWORD code, BYTE*, DWORD, BYTE* out, DWORD outSize,
                 DWORD* returned) override {
    lastCode = code;
    // Hands back the open context for any code, which lets a test see which open a handle belongs
    // to.
    if (out != nullptr && outSize >= 4) std::memcpy(out, &openContext, 4);
    *returned = 4;
    // Code 7 is the one that succeeds; the others show that a driver's FALSE reaches the caller.
    return code == 7 ? TRUE : FALSE;
  }

  DWORD opens = 0;
  int closes = 0;
  bool refuseOpen = false;
  bool failRead = false;
  DWORD lastCode = 0;
  std::vector<BYTE> last;
};

class DevmgrTest : public ::testing::Test {
 protected:
  // Names left behind would make the next test's RegisterDevice or LoadStreamDriver fail with
  // ERROR_ALREADY_EXISTS.
  void TearDown() override { DeregisterAllDevices(); }
  ce::testing::TempDeviceRoot root;
};

TEST_F(DevmgrTest, BuiltInDeviceAnswersTheFileCalls) {
  auto echo = std::make_shared<EchoDevice>();
  ASSERT_TRUE(RegisterDevice(u"COM1:", echo));
  // The file calls reach the device through the file system.
  HANDLE h = CreateFileW(u"com1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsDeviceHandle(h));

  const BYTE data[6] = {1, 2, 3, 4, 5, 6};
  DWORD written = 99;
  EXPECT_TRUE(WriteFile(h, data, sizeof(data), &written, nullptr));
  // Six bytes were offered and Write returns 6 / 2 = 3, which still counts as success.
  EXPECT_EQ(written, 3u) << "a partial write reports what the device took";

  BYTE buffer[8] = {};
  DWORD read = 99;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof(buffer), &read, nullptr));
  // Write stored all six bytes although it reported three, so the read returns six of the eight
  // asked for.
  EXPECT_EQ(read, 6u);
  echo->failRead = true;
  EXPECT_FALSE(ReadDevice(h, buffer, sizeof(buffer), &read));
  // The error value 0xFFFFFFFF must not show up as a byte count.
  EXPECT_EQ(read, 0u);

  DWORD context = 0, returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, 7, nullptr, 0, &context, sizeof(context), &returned, nullptr));
  EXPECT_EQ(context, 1u) << "the open context of the first open";
  EXPECT_FALSE(DeviceIoControl(h, 8, nullptr, 0, &context, sizeof(context), &returned, nullptr));

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(echo->closes, 1);
  // The closed handle no longer leads to an object, so the call fails before it reaches the
  // device.
  EXPECT_FALSE(DeviceIoControl(h, 7, nullptr, 0, &context, sizeof(context), &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DevmgrTest, NamesAndRefusals) {
  struct Case {
    const char16_t* name;
    bool deviceName;
  };
  // The refused names each break one part of the form: no colon, two digits, six letters, a
  // leading backslash, two letters, nothing at all.
  for (Case c : {Case{u"LPT1:", true}, Case{u"nds0:", true}, Case{u"LPT1", false}, Case{u"LPT10:", false},
                 Case{u"ABCDE1:", true}, Case{u"ABCDEF1:", false}, Case{u"\\LPT1:", false},
                 Case{u"LP1:", false}, Case{u"", false}}) {
    EXPECT_EQ(IsDeviceName(c.name), c.deviceName)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  EXPECT_FALSE(IsDeviceName(nullptr));

  // Well formed but not registered, hence ERROR_FILE_NOT_FOUND and not ERROR_INVALID_NAME.
  EXPECT_EQ(OpenDevice(u"XYZ1:", 0, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  auto echo = std::make_shared<EchoDevice>();
  ASSERT_TRUE(RegisterDevice(u"NDS0:", echo));
  // Names are compared without regard to case, so this one is already taken.
  EXPECT_FALSE(RegisterDevice(u"nds0:", std::make_shared<EchoDevice>()));
  EXPECT_FALSE(RegisterDevice(u"not a device", std::make_shared<EchoDevice>()));
  echo->refuseOpen = true;
  EXPECT_EQ(OpenDevice(u"NDS0:", 0, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // A handle of another kind is no device handle.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(event, 7, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST_F(DevmgrTest, HandleOutlivesDeregistrationOfItsDevice) {
  auto echo = std::make_shared<EchoDevice>();
  ASSERT_TRUE(RegisterDevice(u"COM1:", echo));
  HANDLE h = OpenDevice(u"COM1:", 0, 0, 0);
  // Drops the registry's share; the handle holds its own, so the write below still reaches the
  // device while a new open finds no name.
  ASSERT_TRUE(DeregisterDevice(u"COM1:"));
  EXPECT_EQ(OpenDevice(u"COM1:", 0, 0, 0), INVALID_HANDLE_VALUE);
  DWORD written = 0;
  const BYTE data[2] = {1, 2};
  EXPECT_TRUE(WriteDevice(h, data, 2, &written));
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DevmgrTest, LoadsADriverLibraryThroughItsEntryPoints) {
  // Init receives index 1 and returns 1 + 100 = 101; TST_Open hands that device context back as
  // the open context.
  ASSERT_TRUE(LoadStreamDriver(kBin + "/libTSTDRV.so", "TST", 1));
  HANDLE h = OpenDevice(u"TST1:", 0, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD values[3] = {}, returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 1, nullptr, 0, values, sizeof(values), &returned, nullptr));
  EXPECT_EQ(values[0], 1u) << "DllMain attached once";
  EXPECT_EQ(values[2], 101u) << "the open context is what Init returned";

  const BYTE data[3] = {9, 8, 7};
  DWORD n = 0;
  EXPECT_TRUE(WriteDevice(h, data, 3, &n));
  EXPECT_EQ(n, 3u);
  BYTE back[3] = {};
  EXPECT_TRUE(ReadDevice(h, back, 3, &n));
  EXPECT_EQ(back[2], 7);
  std::vector<BYTE> tooLong(100, 0);
  // The driver's buffer holds 64 bytes, so 100 are refused with 0xFFFFFFFF.
  EXPECT_FALSE(WriteDevice(h, tooLong.data(), 100, &n)) << "the driver's error return fails the write";
  CloseHandle(h);

  // Loaded again under another index: the library is reused, not attached again.
  ASSERT_TRUE(LoadStreamDriver(kBin + "/libTSTDRV.so", "TST", 2));
  h = OpenDevice(u"TST2:", 0, 0, 0);
  ASSERT_TRUE(DeviceIoControl(h, 1, nullptr, 0, values, sizeof(values), &returned, nullptr));
  // The attach count is kept inside the library; a second DllMain call would have made it 2.
  EXPECT_EQ(values[0], 1u);
  // Init received index 2, and 2 + 100 = 102.
  EXPECT_EQ(values[2], 102u);
  CloseHandle(h);
}

TEST_F(DevmgrTest, UnloadingEndsHandlesStillOpen) {
  ASSERT_TRUE(LoadStreamDriver(kBin + "/libTSTDRV.so", "TST", 1));
  HANDLE h = OpenDevice(u"TST1:", 0, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The open handle keeps the device object alive, so UnloadDrivers finds it through its weak
  // pointer and ends it before dlclose.
  UnloadDrivers();
  DWORD values[3] = {}, returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, 1, nullptr, 0, values, sizeof(values), &returned, nullptr));
  // The handle itself is still valid, so the error comes from the ended device and is not
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_AVAILABLE);
  DWORD n = 0;
  EXPECT_FALSE(WriteDevice(h, values, 4, &n));
  // Releases the device object after its library is gone; its destructor must not call the
  // driver's Deinit a second time.
  CloseHandle(h);
  EXPECT_EQ(OpenDevice(u"TST1:", 0, 0, 0), INVALID_HANDLE_VALUE);
  // The library loads again afresh.
  ASSERT_TRUE(LoadStreamDriver(kBin + "/libTSTDRV.so", "TST", 1));
  h = OpenDevice(u"TST1:", 0, 0, 0);
  ASSERT_TRUE(DeviceIoControl(h, 1, nullptr, 0, values, sizeof(values), &returned, nullptr));
  EXPECT_EQ(values[0], 1u) << "attached once since it was loaded again";
  CloseHandle(h);
}

TEST_F(DevmgrTest, RefusesLibrariesThatCannotBeDrivers) {
  EXPECT_FALSE(LoadStreamDriver(kBin + "/libNOSUCH.so", "NOS", 1));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // This library exports BRK_Init alone, so the lookup stops at BRK_Deinit and no device is
  // registered.
  EXPECT_FALSE(LoadStreamDriver(kBin + "/libBRKDRV.so", "BRK", 1));
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(OpenDevice(u"BRK1:", 0, 0, 0), INVALID_HANDLE_VALUE);
  // Seven characters fail the prefix check before any library is looked at.
  EXPECT_FALSE(LoadStreamDriver(kBin + "/libTSTDRV.so", "TOOLONG", 1));
}

TEST_F(DevmgrTest, DeviceDriversNeedTheEngineFirst) {
  // The folder has no libraries, so the first load fails and "LPT1:" is not tried.
  EXPECT_FALSE(LoadDeviceDrivers(root.Path() + "/no-bin"));
  EXPECT_EQ(OpenDevice(u"LPT1:", 0, 0, 0), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace ce::host
