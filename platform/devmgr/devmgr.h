// The device manager: stream devices by name ("RTT1:", "LPT1:", "COM1:",
// "NDS0:") and the file calls on their handles.
//
// Driver libraries are loaded from the build's bin folder by prefix and
// reached only through their exported entry points; platform folders can
// add built-in devices of their own (the serial port, the network adapter).
// A device handle is a kernel handle of its own kind: CloseHandle,
// ReadFile, WriteFile and DeviceIoControl take it.
#pragma once

#include <memory>
#include <string>

#include "platform/base/ce_types.h"

namespace ce {

// Sends a control code to an open device. Returns the driver's answer; FALSE
// with ERROR_INVALID_HANDLE for a handle that is no device handle.
// `overlapped` must be nullptr.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, void* overlapped);

}  // namespace ce

namespace ce::host {

// One stream device as the device manager sees it: the stream entry points,
// with the device context bound. Built-in devices derive from it; a driver
// library is adapted to it.
class StreamDevice {
 public:
  virtual ~StreamDevice() = default;
  // Returns the open context, 0 when the open is refused.
  virtual DWORD Open(DWORD access, DWORD shareMode) = 0;
  virtual BOOL Close(DWORD openContext) = 0;
  // Bytes moved, or 0xFFFFFFFF on error.
  virtual DWORD Read(DWORD openContext, void* buffer, DWORD count) = 0;
  virtual DWORD Write(DWORD openContext, const void* buffer, DWORD count) = 0;
  virtual DWORD Seek(DWORD /*openContext*/, LONG /*amount*/, DWORD /*type*/) { return 0xFFFFFFFF; }
  virtual BOOL IOControl(DWORD openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                         DWORD* returned) = 0;
};

// Loads a stream driver library (dlopen), calls its DllMain (if exported)
// and `<prefix>_Init`, and names the device "<prefix><index>:". Returns
// false, with the reason in the debug output and the last error set, when
// the library, an entry point or the init fails; nothing stays loaded then.
bool LoadStreamDriver(const std::string& libraryPath, const char* prefix, DWORD index);

// Loads the device's drivers from `binFolder` in their order: libREALTIME.so
// as "RTT1:", then libPARSHIM.so as "LPT1:" (which opens "RTT1:" when it is
// attached). Returns false if either fails; a PARSHIM without REALTIME is not
// loaded.
bool LoadDeviceDrivers(const std::string& binFolder);

// Adds a built-in device under `name` (e.g. u"COM1:"). Fails when the name
// is taken. From the first device on, CreateFileW of a device name opens
// the device.
bool RegisterDevice(const std::u16string& name, std::shared_ptr<StreamDevice> device);
// Removes a device: built-in devices are dropped, driver libraries get
// Deinit and DLL_PROCESS_DETACH and are unloaded. Open handles fail from
// then on.
bool DeregisterDevice(const std::u16string& name);
// Removes every device, in the reverse order of loading (for tests and
// shut-down).
void DeregisterAllDevices();

// Shut-down: removes every device, then detaches (DLL_PROCESS_DETACH, which
// stops a driver's threads) and unloads the driver libraries, the last
// loaded first. Call it before the hardware the drivers use goes away.
void UnloadDrivers();

// True when `name` has the form of a device name (three to five letters, a
// digit, a colon: "LPT1:", "lpt1:"), whether or not such a device is loaded.
bool IsDeviceName(LPCWSTR name);

// The file calls on devices: CreateFileW of a device name, and ReadFile,
// WriteFile, CloseHandle of its handle, come here.
HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD shareMode, DWORD flags);
bool IsDeviceHandle(HANDLE handle);
BOOL ReadDevice(HANDLE handle, void* buffer, DWORD count, DWORD* read);
BOOL WriteDevice(HANDLE handle, const void* buffer, DWORD count, DWORD* written);
BOOL CloseDevice(HANDLE handle);

}  // namespace ce::host
