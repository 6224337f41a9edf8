#include "platform/gdi/gdi_object.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/kernel.h"

namespace ce::gdi {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>> objects;
  // Handles count up from here in steps of 4 and are never reused within a
  // process, so that a stale handle fails instead of naming a new object.
  std::uintptr_t next = 0x00A10000;
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

}  // namespace

void* AddObject(std::shared_ptr<GdiObject> object) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  std::uintptr_t handle = t.next;
  t.next += 4;
  t.objects.emplace(handle, std::move(object));
  return reinterpret_cast<void*>(handle);
}

std::shared_ptr<GdiObject> ObjectOf(const void* handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<GdiObject> RemoveObject(const void* handle) {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  auto object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

std::size_t ObjectCount() {
  HandleTable& t = Table();
  std::lock_guard lock(t.mutex);
  return t.objects.size();
}

}  // namespace ce::gdi
