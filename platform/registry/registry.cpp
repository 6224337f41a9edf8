// The registry calls over the hive file of the device root.
//
// Every call takes a lock on DeviceRoot()/registry.lock (shared to read,
// exclusive to change), reads the hive again when another process replaced
// it, and a change rewrites the whole hive atomically before the lock is
// released. Open keys are paths: a key deleted by another process makes the
// calls on its handles fail with ERROR_KEY_DELETED.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/fs/atomic_file.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/registry/hive.h"

namespace ce {

namespace {

constexpr DWORD kMaxValueBytes = 1024 * 1024;
// Counted in UTF-16 units without a terminating NUL. It limits each component of a key path and
// each value name, not the length of a whole path.
constexpr std::size_t kMaxNameUnits = 255;

// Doubles as the test for a predefined root: nullptr means the handle has to be looked up in the
// key table.
const char16_t* RootName(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
  if (key == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
  if (key == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
  return nullptr;
}

// Keeps one parsed hive in memory and decides when it may be used. mutex_ orders the threads of
// this process and guards every field; the file lock orders processes. Actions run with both held,
// so they must not call back into the store.
class Store {
 public:
  // Runs `action(hive)` under the shared lock on the current hive.
  template <class F>
  LONG Read(F action) {
    // Needed for reads too, since Load may replace hive_ while other threads hold the same shared
    // file lock.
    std::lock_guard lock(mutex_);
    host::NoInterruptScope noInterrupt;
    // Has to come before a FileLock is made: flock treats each open of the lock file as a separate
    // holder, so a second one here would wait for the batch's own lock and never return.
    if (batch_) return action(hive_);  // the batch holds the lock and the hive
    FileLock fileLock(LOCK_SH);
    if (!fileLock.ok()) return ERROR_ACCESS_DENIED;
    Load(fileLock);
    return action(hive_);
  }

  // Runs `action(hive, &changed)` under the exclusive lock; writes the hive
  // back when the action changed it and succeeded.
  template <class F>
  LONG Modify(F action) {
    std::lock_guard lock(mutex_);
    host::NoInterruptScope noInterrupt;
    if (batch_) {
      // The action works on a copy, so one that fails halfway leaves the batch's hive as it was.
      reg::Hive edited = hive_;
      bool changed = false;
      LONG result = action(edited, &changed);
      if (result != ERROR_SUCCESS || !changed) return result;
      hive_ = std::move(edited);
      batchChanged_ = true;
      return ERROR_SUCCESS;
    }
    FileLock fileLock(LOCK_EX);
    if (!fileLock.ok()) return ERROR_ACCESS_DENIED;
    Load(fileLock);
    // Again a copy: hive_ takes over the edit only after Write succeeded, so a full disk leaves
    // memory and file agreeing on the old content.
    reg::Hive edited = hive_;
    bool changed = false;
    LONG result = action(edited, &changed);
    if (result != ERROR_SUCCESS || !changed) return result;
    if (LONG written = Write(fileLock, edited); written != ERROR_SUCCESS) return written;
    hive_ = std::move(edited);
    // Must run while the lock is still held. It records the file just written, so that the next
    // Load does not parse this process's own change again.
    Remember(fileLock);
    return ERROR_SUCCESS;
  }

  // mutex_ is released on return but the file lock stays in batch_, so calls from any thread of
  // this process join the batch until it ends.
  void BeginBatch() {
    std::lock_guard lock(mutex_);
    // The depth is raised even if the lock then fails, which keeps each EndBatch paired with its
    // BeginBatch. Only the outermost call tries to take the lock.
    if (batchDepth_++ > 0) return;
    host::NoInterruptScope noInterrupt;
    auto fileLock = std::make_unique<FileLock>(LOCK_EX);
    if (!fileLock->ok()) return;  // no batch: every call goes to the file as usual
    Load(*fileLock);
    batch_ = std::move(fileLock);
    batchChanged_ = false;
  }

  void EndBatch() {
    std::lock_guard lock(mutex_);
    // With two nested batches the depth goes 2, 1, 0, and only the step to 0 goes on to write. The
    // order of the tests matters: the depth must be lowered even when batch_ is empty because the
    // lock could not be had.
    if (batchDepth_ == 0 || --batchDepth_ > 0 || !batch_) return;
    host::NoInterruptScope noInterrupt;
    if (batchChanged_) {
      if (Write(*batch_, hive_) == ERROR_SUCCESS)
        Remember(*batch_);
      else
        loaded_ = false;  // the file keeps what it had: read it again
    }
    // Last, because this gives up the file lock; the write and the new identity must be finished
    // before another process can change the hive.
    batch_.reset();
  }

 private:
  // Holds the lock from construction to destruction. It locks a file of its own because the hive
  // file is replaced on each write, and a lock on the replaced file would not exclude a process
  // that opens the new one.
  class FileLock {
   public:
    explicit FileLock(int how) {
      std::string path = host::DeviceRoot() + "/registry.lock";
      ::mkdir(host::DeviceRoot().c_str(), 0755);
      // The result of mkdir is not looked at, as the directory usually exists; if it could not be
      // made, this open fails and ok() reports it. O_CLOEXEC keeps the descriptor, and the lock
      // with it, out of programs started by exec.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        // A signal can break off the wait for the lock, so the wait is started again.
        while (flock(fd_, how) != 0 && errno == EINTR) {
        }
      }
    }
    ~FileLock() {
      if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    bool ok() const { return fd_ >= 0; }
    // A counter in the lock file, raised by every writer: a change that left
    // the hive's size, time and inode number as they were is still seen.
    std::uint64_t Changes() const {
      std::uint64_t count = 0;
      // A newly created lock file is empty, so the read comes up short and the count is 0; the
      // first writer then stores 1.
      if (pread(fd_, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) count = 0;
      return count;
    }
    // Call only under the exclusive lock: reading, adding one and writing back are separate steps,
    // and two writers at once could store the same number.
    void CountChange() const {
      std::uint64_t count = Changes() + 1;
      if (pwrite(fd_, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) {
        std::fprintf(stderr, "ploven: cannot update %s/registry.lock\n", host::DeviceRoot().c_str());
      }
    }

   private:
    int fd_ = -1;
  };

  // What is known about the hive file at one moment. Load compares it with the file's present
  // state, and a difference in a single field is enough to parse again.
  struct Identity {
    unsigned generation = 0;
    std::uint64_t changes = 0;
    // Stays false for a missing hive file, so that the file's later appearance counts as a change.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Identity& o) const {
      return generation == o.generation && changes == o.changes && exists == o.exists && device == o.device &&
             inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
             modified.tv_nsec == o.modified.tv_nsec;
    }
  };

  static std::string HivePath() { return host::DeviceRoot() + "/registry.hive"; }

  // Raises the counter only after the file was replaced; a failed replacement leaves the counter
  // alone, so other processes do not reload for nothing.
  static LONG Write(const FileLock& lock, const reg::Hive& hive) {
    int error = host::ReplaceFileAtomically(HivePath(), hive.Serialise());
    if (error != 0) {
      std::fprintf(stderr, "ploven: cannot write the registry hive %s: %s\n", HivePath().c_str(),
                   std::strerror(error));
      return error == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    }
    lock.CountChange();
    return ERROR_SUCCESS;
  }

  // The caller must hold the lock, or the counter and the file's state could come from different
  // writes.
  static Identity Current(const FileLock& lock) {
    Identity identity;
    identity.generation = host::DeviceRootGeneration();
    identity.changes = lock.Changes();
    struct stat info;
    if (stat(HivePath().c_str(), &info) == 0) {
      identity.exists = true;
      identity.device = info.st_dev;
      identity.inode = info.st_ino;
      identity.size = info.st_size;
      identity.modified = info.st_mtim;
    }
    return identity;
  }

  void Load(const FileLock& lock) {
    Identity now = Current(lock);
    // loaded_ is tested as well because identity_ means nothing before the first load, and because
    // a failed batch write leaves hive_ ahead of the file while the identity still matches.
    if (loaded_ && now == identity_) return;
    std::string text;
    // A missing file is not an error: the empty text gives a hive with just the roots.
    if (now.exists) {
      std::ifstream in(HivePath(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      text = buffer.str();
    }
    int skipped = 0;
    hive_ = reg::Hive::Parse(text, &skipped);
    if (skipped > 0) {
      std::fprintf(stderr, "ploven: %d unreadable lines in the registry hive %s were skipped\n", skipped,
                   HivePath().c_str());
    }
    // The roots must exist in memory even if the file lacks them, since calls look up a handle's
    // own key and report ERROR_KEY_DELETED when it is not found. Nothing is written here; they
    // reach the file with the next change.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
      hive_.Create(RootName(root), nullptr);
    identity_ = now;
    loaded_ = true;
  }

  void Remember(const FileLock& lock) {
    identity_ = Current(lock);
    loaded_ = true;
  }

  std::mutex mutex_;
  reg::Hive hive_;
  Identity identity_;
  bool loaded_ = false;
  unsigned batchDepth_ = 0;
  std::unique_ptr<FileLock> batch_;  // held while a batch lives
  bool batchChanged_ = false;
};

Store& TheStore() {
  // Allocated once and never destroyed, so registry calls made during static destruction at exit
  // still find the store.
  static auto* store = new Store;
  return *store;
}

// Open keys: handle value → key path.
struct KeyTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::u16string> paths;
  std::uintptr_t next = 0x20000;
};

KeyTable& Keys() {
  static auto* table = new KeyTable;
  return *table;
}

// Copies the path out under the table's lock, so the caller can go on with it even if another
// thread closes the handle meanwhile. Callers do this before entering the store, so the two
// mutexes are not nested.
bool PathOf(HKEY key, std::u16string* path) {
  if (const char16_t* root = RootName(key)) {
    *path = root;
    return true;
  }
  KeyTable& table = Keys();
  std::lock_guard lock(table.mutex);
  auto it = table.paths.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == table.paths.end()) return false;
  *path = it->second;
  return true;
}

// Each call hands out a fresh value, 0x20000, 0x20004 and so on, so opening one key twice gives
// two handles that are closed separately.
HKEY NewKeyHandle(const std::u16string& path) {
  KeyTable& table = Keys();
  std::lock_guard lock(table.mutex);
  std::uintptr_t value = table.next;
  table.next += 4;
  table.paths.emplace(value, path);
  return reinterpret_cast<HKEY>(value);
}

// `base` + "\" + the components of `subKey` (leading, trailing and doubled
// backslashes dropped).
LONG JoinPath(const std::u16string& base, LPCWSTR subKey, std::u16string* out) {
  *out = base;
  if (subKey == nullptr) return ERROR_SUCCESS;
  std::u16string_view rest(subKey);
  while (!rest.empty()) {
    std::size_t end = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, end);
    if (part.size() > kMaxNameUnits) return ERROR_INVALID_PARAMETER;
    if (!part.empty()) *out += u"\\" + std::u16string(part);
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ERROR_SUCCESS;
}

// Copies `data` out as the query calls do.
LONG CopyOut(const std::vector<BYTE>& data, BYTE* buffer, DWORD* size) {
  // With neither buffer nor size the caller only asks whether the value exists, or for its type.
  if (size == nullptr) return buffer == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  const auto needed = static_cast<DWORD>(data.size());
  if (buffer == nullptr) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // With 4 bytes stored and *size at 2, *size becomes 4 and the buffer is not touched.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (needed > 0) std::memcpy(buffer, data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG CopyName(const std::u16string& name, LPWSTR buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  // The length going in counts the NUL, the length coming out does not. "Comm" needs *length of at
  // least 5 and sets it to 4, so a caller must restore *length before the next call.
  if (*length <= name.size()) {
    *length = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                     HKEY* result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string base, path;
  if (!PathOf(key, &base)) return ERROR_INVALID_HANDLE;
  if (LONG error = JoinPath(base, subKey, &path); error != ERROR_SUCCESS) return error;
  std::u16string spelled;
  bool created = false;
  LONG status = TheStore().Modify([&](reg::Hive& hive, bool* changed) -> LONG {
    // Create makes missing parents, so without this test a call on a deleted key's handle would
    // bring that key back.
    if (hive.Find(base) == nullptr) return ERROR_KEY_DELETED;
    reg::Key& made = hive.Create(path, &created);
    // The key's spelling from its first creation, which may differ in case from the one asked for;
    // the new handle keeps this one.
    spelled = made.path;
    *changed = created;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  *result = NewKeyHandle(spelled);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string base, path;
  if (!PathOf(key, &base)) return ERROR_INVALID_HANDLE;
  if (LONG error = JoinPath(base, subKey, &path); error != ERROR_SUCCESS) return error;
  std::u16string spelled;
  LONG status = TheStore().Read([&](reg::Hive& hive) -> LONG {
    reg::Key* found = hive.Find(path);
    // Looks at the base key only after the miss, to tell a handle whose key is gone from a subkey
    // that was never there.
    if (found == nullptr) return hive.Find(base) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    spelled = found->path;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  *result = NewKeyHandle(spelled);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Roots are not in the table; closing one succeeds and it stays usable.
  if (RootName(key)) return ERROR_SUCCESS;
  KeyTable& table = Keys();
  std::lock_guard lock(table.mutex);
  return table.paths.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY key) {
  std::u16string path;
  return PathOf(key, &path) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  // Exactly kMaxValueBytes is still accepted. A null pointer is allowed only with size 0, which
  // stores an empty value.
  if ((data == nullptr && size != 0) || size > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  std::u16string path;
  if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
  // A null name means the default value, whose name is "".
  std::u16string name = valueName ? valueName : u"";
  if (name.size() > kMaxNameUnits) return ERROR_INVALID_PARAMETER;
  return TheStore().Modify([&](reg::Hive& hive, bool* changed) -> LONG {
    reg::Key* target = hive.Find(path);
    if (target == nullptr) return ERROR_KEY_DELETED;
    reg::Value* value = target->Find(name);
    if (value == nullptr) {
      target->values.push_back(reg::Value{name, type, {}});
      // Taken after push_back, which may move the elements and would leave an earlier pointer
      // dangling.
      value = &target->values.back();
    }
    // An existing value keeps its place and first spelling; only type and data are replaced.
    // Setting the same bytes again still counts as a change and rewrites the hive.
    value->type = type;
    value->data.assign(data, data + size);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string path;
  if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
  std::u16string name = valueName ? valueName : u"";
  return TheStore().Read([&](reg::Hive& hive) -> LONG {
    reg::Key* target = hive.Find(path);
    if (target == nullptr) return ERROR_KEY_DELETED;
    reg::Value* value = target->Find(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Set before the copy, so the caller learns the type even when the buffer is too small.
    if (type) *type = value->type;
    return CopyOut(value->data, data, size);
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::u16string path;
  if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
  std::u16string name = valueName ? valueName : u"";
  return TheStore().Modify([&](reg::Hive& hive, bool* changed) -> LONG {
    reg::Key* target = hive.Find(path);
    if (target == nullptr) return ERROR_KEY_DELETED;
    reg::Value* value = target->Find(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Find returns a pointer into the vector; subtracting its start gives the index, 2 for the
    // third value. Later values move down by one, which matters to a caller deleting while it
    // enumerates.
    target->values.erase(target->values.begin() + (value - target->values.data()));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  std::u16string base, path;
  if (!PathOf(key, &base)) return ERROR_INVALID_HANDLE;
  // A null or empty subKey leaves path equal to base, so the handle's own key is deleted.
  if (LONG error = JoinPath(base, subKey, &path); error != ERROR_SUCCESS) return error;
  if (path == base && RootName(key)) return ERROR_ACCESS_DENIED;  // the roots stay
  // Only a root's path has no backslash.
  if (path.find(u'\\') == std::u16string::npos) return ERROR_ACCESS_DENIED;
  // As on the device, the key goes with everything below it.
  return TheStore().Modify([&](reg::Hive& hive, bool* changed) -> LONG {
    if (hive.Find(path) == nullptr) return ERROR_FILE_NOT_FOUND;
    // Handles to the removed keys stay in the table and still have to be closed.
    hive.Remove(path);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, DWORD* valueNameLength, DWORD*, DWORD* type,
                   BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string path;
  if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
  return TheStore().Read([&](reg::Hive& hive) -> LONG {
    reg::Key* target = hive.Find(path);
    if (target == nullptr) return ERROR_KEY_DELETED;
    // Indexes follow the order in which values were first set. Each call looks at the hive afresh,
    // so changes between calls can shift them.
    if (index >= target->values.size()) return ERROR_NO_MORE_ITEMS;
    const reg::Value& value = target->values[index];
    // The name is copied before the data, so when the data buffer is too small the name and its
    // length have already been written.
    if (LONG error = CopyName(value.name, valueName, valueNameLength); error != ERROR_SUCCESS) return error;
    if (type) *type = value.type;
    return CopyOut(value.data, data, size);
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR keyClass,
                   DWORD* classLength, FILETIME*) {
  std::u16string path;
  if (!PathOf(key, &path)) return ERROR_INVALID_HANDLE;
  return TheStore().Read([&](reg::Hive& hive) -> LONG {
    if (hive.Find(path) == nullptr) return ERROR_KEY_DELETED;
    // The sorted list is built anew for each index, so a subkey created or deleted between calls
    // can make an enumeration repeat or miss a name.
    std::vector<std::u16string> names = hive.SubkeyNames(path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if (LONG error = CopyName(names[index], name, nameLength); error != ERROR_SUCCESS) return error;
    // No class is kept for a key, so callers get an empty one.
    if (keyClass != nullptr && classLength != nullptr && *classLength > 0) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    return ERROR_SUCCESS;
  });
}

}  // namespace ce

namespace ce::host {

// A lock that cannot be taken is not reported here; calls then go to the file one by one.
RegistryBatch::RegistryBatch() { TheStore().BeginBatch(); }
RegistryBatch::~RegistryBatch() { TheStore().EndBatch(); }

}  // namespace ce::host
