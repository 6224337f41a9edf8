/*
 * Keeps a process-wide table of stream devices by name and turns opens of those names into kernel
 * handles whose reads, writes and control codes go to the device. LoadStreamDriver maps a library,
 * resolves its entry points, runs Init and registers the adapter; RegisterDevice takes built-in
 * devices directly. OpenDevice finds a device, opens it and wraps it with its open context in a
 * DeviceHandle. One mutex guards the table and is not held while driver code runs, since a driver
 * may come back here to open another device. UnloadDrivers takes devices and libraries down in
 * reverse order.
 */
#include "platform/devmgr/devmgr.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/devmgr/stream_driver.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce::host {
namespace {

// Failure value of Read, Write and Seek; DeviceHandle turns it into FALSE with zero bytes done.
constexpr DWORD kStreamError = 0xFFFFFFFF;

// A stream driver library, reached only through its exported entry points.
class LibraryDevice final : public StreamDevice {
 public:
  struct Entries {
    PFN_XXX_Init init = nullptr;
    PFN_XXX_Deinit deinit = nullptr;
    PFN_XXX_Open open = nullptr;
    PFN_XXX_Close close = nullptr;
    PFN_XXX_Read read = nullptr;
    PFN_XXX_Write write = nullptr;
    PFN_XXX_Seek seek = nullptr;
    PFN_XXX_IOControl ioControl = nullptr;
    PFN_XXX_PowerUp powerUp = nullptr;
    PFN_XXX_PowerDown powerDown = nullptr;
  };

  LibraryDevice(Entries entries, DWORD deviceContext) : entries_(entries), deviceContext_(deviceContext) {}
  ~LibraryDevice() override { Deinit(); }

  // Deinit once: when the last handle goes, or when the library is about to
  // be unloaded with handles still open (they fail from then on).
  void Deinit() {
    // The flag is set before the driver's Deinit runs, so calls that start meanwhile already fail
    // in Gone(). A later call from the destructor finds it set and does not enter a library that
    // may be unmapped by then.
    if (!unloaded_.exchange(true)) entries_.deinit(deviceContext_);
  }

  DWORD Open(DWORD access, DWORD shareMode) override {
    if (Gone()) return 0;
    return entries_.open(deviceContext_, access, shareMode);
  }
  BOOL Close(DWORD openContext) override { return Gone() ? FALSE : entries_.close(openContext); }
  DWORD Read(DWORD openContext, void* buffer, DWORD count) override {
    return Gone() ? kStreamError : entries_.read(openContext, buffer, count);
  }
  DWORD Write(DWORD openContext, const void* buffer, DWORD count) override {
    return Gone() ? kStreamError : entries_.write(openContext, buffer, count);
  }
  DWORD Seek(DWORD openContext, LONG amount, DWORD type) override {
    return Gone() ? kStreamError : entries_.seek(openContext, amount, type);
  }
  BOOL IOControl(DWORD openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                 DWORD* returned) override {
    return Gone() ? FALSE : entries_.ioControl(openContext, code, in, inSize, out, outSize, returned);
  }

 private:
  // Sets the last error itself, so callers only add their own failure value: 0, FALSE or
  // kStreamError.
  bool Gone() {
    if (!unloaded_) return false;
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return true;
  }

  Entries entries_;
  // What Init returned, not the index. Open and Deinit take it; the other calls take the open
  // context.
  DWORD deviceContext_;
  std::atomic<bool> unloaded_ = false;
};

// Folds ASCII letters only, so the key does not depend on the locale: "lpt1:" and "LPT1:" are the
// same device.
std::u16string Canonical(const std::u16string& name) {
  std::u16string upper = name;
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return upper;
}

// `devices` and `order` change together under the mutex; the map is sorted by name, so it cannot
// tell the order of adding.
struct Registry {
  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<StreamDevice>> devices;
  std::vector<std::u16string> order;  // names in the order they were added
  // Driver libraries stay mapped until UnloadDrivers: their threads
  // (SpoolerThread, the engine's threads) end only when they are detached.
  std::map<std::string, void*> libraries;
  // Kept beside `libraries`, which is sorted by path, so that UnloadDrivers can walk the loads
  // backwards.
  std::vector<void*> loadOrder;
  // Weak, so that this list does not keep a device from ending with its last handle.
  std::vector<std::pair<void*, std::weak_ptr<LibraryDevice>>> libraryDevices;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The returned share keeps the device alive after the lock is released, even if it is deregistered
// meanwhile. A missing name gives nullptr and sets no last error.
std::shared_ptr<StreamDevice> Find(const std::u16string& name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.devices.find(Canonical(name));
  return it == r.devices.end() ? nullptr : it->second;
}

// An open device: a kernel handle whose file calls go to the device.
class DeviceHandle final : public KernelObject {
 public:
  DeviceHandle(std::shared_ptr<StreamDevice> device, DWORD openContext)
      : device_(std::move(device)), openContext_(openContext) {}

  BOOL Close() override { return device_->Close(openContext_); }
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    DWORD n = device_->Read(openContext_, buffer, size);
    // A short transfer is a success: 3 gives TRUE with 3 done, 0xFFFFFFFF gives FALSE with 0 done.
    if (done != nullptr) *done = n == kStreamError ? 0 : n;
    return n == kStreamError ? FALSE : TRUE;
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    DWORD n = device_->Write(openContext_, buffer, size);
    if (done != nullptr) *done = n == kStreamError ? 0 : n;
    return n == kStreamError ? FALSE : TRUE;
  }
  BOOL IOControl(DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD* returned) {
    return device_->IOControl(openContext_, code, in, inSize, out, outSize, returned);
  }

 private:
  // Shared with the registry, so the device object outlives its deregistration while this handle
  // is open.
  std::shared_ptr<StreamDevice> device_;
  DWORD openContext_;
};

template <typename T>
bool LookUp(void* library, const std::string& name, T* entry) {
  *entry = reinterpret_cast<T>(dlsym(library, name.c_str()));
  if (*entry == nullptr) {
    NKDbgPrintfW(u"DEVICE: driver has no entry %S\r\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace

using AnyCall = void (*)();
extern const AnyCall kStreamDriverImports[];

bool LoadStreamDriver(const std::string& libraryPath, const char* prefix, DWORD index) {
  // Keeps the platform calls of the drivers in the program (driver_imports.cpp).
  asm volatile("" : : "r"(kStreamDriverImports));
  // Three characters and one digit make a name such as "LPT1:"; the limit of 9 keeps the digit
  // computed below within '0' to '9'.
  if (prefix == nullptr || std::char_traits<char>::length(prefix) != 3 || index > 9) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string name;
  for (const char* p = prefix; *p != 0; ++p) name += static_cast<char16_t>(*p);
  name += static_cast<char16_t>(u'0' + index);
  name += u':';
  name = Canonical(name);
  // Asked before loading, so that a taken name neither attaches a library nor runs Init.
  // RegisterDevice asks again, because the lock is released in between.
  if (Find(name) != nullptr) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }

  Registry& r = TheRegistry();
  void* library = nullptr;
  // True only when this call maps the library; it decides on DllMain, on recording the library and
  // on dlclose after a failed lookup.
  bool attach = false;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.libraries.find(libraryPath);
    if (it != r.libraries.end()) library = it->second;
  }
  if (library == nullptr) {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the driver's symbols from resolving those of libraries loaded afterwards.
    library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      NKDbgPrintfW(u"DEVICE: cannot load %S: %S\r\n", libraryPath.c_str(), dlerror());
      SetLastError(ERROR_MOD_NOT_FOUND);
      return false;
    }
    attach = true;
  }

  const std::string p = prefix;
  LibraryDevice::Entries e;
  // The prefix is used as given, not upper-cased: "TST" looks up "TST_Init". The chain stops at
  // the first missing entry, so one name is logged.
  bool complete = LookUp(library, p + "_Init", &e.init) && LookUp(library, p + "_Deinit", &e.deinit) &&
                  LookUp(library, p + "_Open", &e.open) && LookUp(library, p + "_Close", &e.close) &&
                  LookUp(library, p + "_Read", &e.read) && LookUp(library, p + "_Write", &e.write) &&
                  LookUp(library, p + "_Seek", &e.seek) && LookUp(library, p + "_IOControl", &e.ioControl) &&
                  LookUp(library, p + "_PowerUp", &e.powerUp) &&
                  LookUp(library, p + "_PowerDown", &e.powerDown);
  if (!complete) {
    // A reused library still serves its earlier devices and must stay mapped.
    if (attach) dlclose(library);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  if (attach) {
    std::lock_guard lock(r.mutex);
    r.libraries[libraryPath] = library;
    r.loadOrder.push_back(library);
  }
  if (attach) {
    // DllMain and Init run without the mutex: a driver that opens another device from them reaches
    // Find, which locks this non-recursive mutex.
    auto dllMain = reinterpret_cast<PFN_DllMain>(dlsym(library, "DllMain"));
    if (dllMain != nullptr) dllMain(library, DLL_PROCESS_ATTACH, nullptr);
  }
  // The device context handed to Init is the device's index; drivers
  // return it (or a context of their own) as success.
  DWORD context = e.init(index == 0 ? 10 : index);
  if (context == 0) {
    NKDbgPrintfW(u"DEVICE: %S_Init failed\r\n", prefix);
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return false;
  }
  auto device = std::make_shared<LibraryDevice>(e, context);
  {
    std::lock_guard lock(r.mutex);
    r.libraryDevices.emplace_back(library, device);
  }
  // If the name was taken meanwhile, the local reference is the last one, and its end runs the
  // driver's Deinit.
  return RegisterDevice(name, device);
}

bool LoadDeviceDrivers(const std::string& binFolder) {
  if (!LoadStreamDriver(binFolder + "/libREALTIME.so", "RTT", 1)) return false;
  return LoadStreamDriver(binFolder + "/libPARSHIM.so", "LPT", 1);
}

namespace {
// CreateFileW of a device name comes here (the file system's opener).
HANDLE OpenDeviceFile(LPCWSTR name, DWORD access, DWORD shareMode, DWORD, DWORD flags) {
  return OpenDevice(name, access, shareMode, flags);
}
}  // namespace

bool RegisterDevice(const std::u16string& name, std::shared_ptr<StreamDevice> device) {
  static std::once_flag opener;
  // Done once per process and before the arguments are checked, so a refused first call installs
  // the opener too.
  std::call_once(opener, [] { SetDeviceFileOpener(&OpenDeviceFile); });
  if (device == nullptr || !IsDeviceName(name.c_str())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto key = Canonical(name);
  // emplace keeps the existing entry when the key is taken; `order` grows only after a success, so
  // the two stay in step.
  if (!r.devices.emplace(key, std::move(device)).second) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  r.order.push_back(key);
  return true;
}

bool DeregisterDevice(const std::u16string& name) {
  // Declared outside the locked block: if this is the last reference, Deinit runs after the mutex
  // is released.
  std::shared_ptr<StreamDevice> device;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto key = Canonical(name);
    auto it = r.devices.find(key);
    if (it == r.devices.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    device = std::move(it->second);
    r.devices.erase(it);
    std::erase(r.order, key);
  }
  // Open handles keep the device object; it goes when the last one closes.
  return true;
}

void DeregisterAllDevices() {
  std::vector<std::u16string> names;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // A copy, because DeregisterDevice locks the mutex and erases from `order`. With "RTT1:" added
    // before "LPT1:", "LPT1:" goes first.
    names.assign(r.order.rbegin(), r.order.rend());
  }
  for (const auto& name : names) DeregisterDevice(name);
}

void UnloadDrivers() {
  // Removes the names first, so that new opens fail; devices without handles get Deinit here,
  // while their library is still mapped.
  DeregisterAllDevices();
  std::vector<void*> libraries;
  std::vector<std::pair<void*, std::weak_ptr<LibraryDevice>>> devices;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    libraries.assign(r.loadOrder.rbegin(), r.loadOrder.rend());
    // Taken out under the lock and worked on without it, since Deinit and DllMain are driver code.
    devices = std::move(r.libraryDevices);
    r.loadOrder.clear();
    r.libraries.clear();
    r.libraryDevices.clear();
  }
  for (void* library : libraries) {
    // A device of this library whose handles are still open is ended now:
    // no call may reach the library once it is unloaded.
    for (auto& [owner, weak] : devices) {
      if (owner != library) continue;
      // lock() gives nullptr for a device that has already ended.
      if (auto device = weak.lock()) device->Deinit();
    }
    auto dllMain = reinterpret_cast<PFN_DllMain>(dlsym(library, "DllMain"));
    if (dllMain != nullptr) dllMain(library, DLL_PROCESS_DETACH, nullptr);
    dlclose(library);
  }
}

bool IsDeviceName(LPCWSTR name) {
  // Three to five letters, one digit, a colon: "LPT1:", "COM1:", "NDS0:".
  return IsDeviceFileName(name);
}

HANDLE OpenDevice(LPCWSTR name, DWORD access, DWORD shareMode, DWORD /*flags*/) {
  if (!IsDeviceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  auto device = Find(name);
  if (device == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD openContext = device->Open(access, shareMode);
  if (openContext == 0) {
    // Replaces any last error set during Open, so a refusal looks the same for each device.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return RegisterHandle(std::make_shared<DeviceHandle>(device, openContext));
}

bool IsDeviceHandle(HANDLE handle) {
  // The cast gives nullptr for other kinds of kernel object, which makes the answer false.
  return std::dynamic_pointer_cast<DeviceHandle>(ObjectOf(handle)) != nullptr;
}

BOOL ReadDevice(HANDLE handle, void* buffer, DWORD count, DWORD* read) {
  // No last error is set here on failure; that is left to ObjectAs.
  auto device = ObjectAs<DeviceHandle>(handle);
  if (device == nullptr) return FALSE;
  return device->Read(buffer, count, read);
}

BOOL WriteDevice(HANDLE handle, const void* buffer, DWORD count, DWORD* written) {
  auto device = ObjectAs<DeviceHandle>(handle);
  if (device == nullptr) return FALSE;
  return device->Write(buffer, count, written);
}

BOOL CloseDevice(HANDLE handle) {
  // CloseHandle takes other kinds of handle too, so without this check an event would be closed
  // instead of refused.
  if (!IsDeviceHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}

}  // namespace ce::host

namespace ce {

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, void* overlapped) {
  auto handle = host::ObjectAs<host::DeviceHandle>(device);
  if (handle == nullptr) return FALSE;
  if (overlapped != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Takes the count when the caller passes no pointer, so a driver can write through `returned`
  // without a null check.
  DWORD ignored = 0;
  return handle->IOControl(code, static_cast<BYTE*>(in), inSize, static_cast<BYTE*>(out), outSize,
                           returned != nullptr ? returned : &ignored);
}

}  // namespace ce
