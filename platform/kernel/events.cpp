// Events: manual- and auto-reset, named within the process.
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce {

namespace {

class EventObject final : public host::KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  bool Waitable() const override { return true; }
  bool IsSignalledLocked() const override { return signalled_; }
  void ConsumeLocked() override {
    if (!manualReset_) signalled_ = false;
  }

  void SetLocked() {
    signalled_ = true;
    NotifyWaitersLocked();
  }
  void ResetLocked() { signalled_ = false; }
  void PulseLocked() {
    // Releases the threads waiting now (one of them for an auto-reset
    // event) and leaves the event reset.
    PulseWaitersLocked(manualReset_);
    signalled_ = false;
  }

 private:
  const bool manualReset_;
  bool signalled_;
};

// Named events of this process; guarded by the KernelLock.
std::map<std::u16string, std::weak_ptr<EventObject>>& NamedEvents() {
  static auto* events = new std::map<std::u16string, std::weak_ptr<EventObject>>;
  return *events;
}

template <class F>
BOOL WithEvent(HANDLE handle, F action) {
  // EventObject is final: a comparison of types is enough (no dynamic_cast
  // on every SetEvent).
  std::shared_ptr<host::KernelObject> object = host::ObjectOf(handle);
  if (!object || typeid(*object) != typeid(EventObject)) {
    host::MarkInvalidHandle();
    return FALSE;
  }
  host::KernelLock lock;
  action(static_cast<EventObject&>(*object));
  return TRUE;
}

}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  std::shared_ptr<EventObject> event;
  bool existed = false;
  if (name != nullptr && name[0] != 0) {
    host::KernelLock lock;
    auto& named = NamedEvents();
    // Drop names whose events are all closed.
    for (auto it = named.begin(); it != named.end();) {
      it = it->second.expired() ? named.erase(it) : std::next(it);
    }
    std::u16string key(name);
    if (auto found = named[key].lock()) {
      event = found;
      existed = true;
    } else {
      event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
      named[key] = event;
    }
  } else {
    event = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  }
  HANDLE handle = host::RegisterHandle(event);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL SetEvent(HANDLE event) {
  return WithEvent(event, [](EventObject& e) { e.SetLocked(); });
}

BOOL ResetEvent(HANDLE event) {
  return WithEvent(event, [](EventObject& e) { e.ResetLocked(); });
}

BOOL PulseEvent(HANDLE event) {
  return WithEvent(event, [](EventObject& e) { e.PulseLocked(); });
}

}  // namespace ce
