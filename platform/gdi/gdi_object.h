// The GDI's objects and their handles: drawing contexts, bitmaps and (to
// come) fonts and brushes share one handle table, as on the device.
#pragma once

#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/kernel/kernel.h"

namespace ce::gdi {

enum class ObjectKind { DeviceContext, Bitmap, Font, Brush, Pen, Palette };

class GdiObject {
 public:
  virtual ~GdiObject() = default;
  virtual ObjectKind Kind() const = 0;
};

// Adds an object and returns its new handle (never nullptr).
void* AddObject(std::shared_ptr<GdiObject> object);
// The object a handle names, or nullptr (last error ERROR_INVALID_HANDLE).
std::shared_ptr<GdiObject> ObjectOf(const void* handle);
// Removes a handle; returns its object (nullptr for an unknown handle).
std::shared_ptr<GdiObject> RemoveObject(const void* handle);
// The number of handles in use (for leak checks).
std::size_t ObjectCount();

template <class T>
std::shared_ptr<T> ObjectAs(const void* handle) {
  auto object = std::dynamic_pointer_cast<T>(ObjectOf(handle));
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace ce::gdi
