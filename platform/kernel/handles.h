// The layer's kernel objects behind HANDLE values (internal to the layer).
// Handles are serial numbers, never reused, looked up in one table: a
// stale or made-up handle is answered with ERROR_INVALID_HANDLE instead of
// touching freed memory, and an object stays alive while a call uses it
// even if another thread closes its handle meanwhile.
#pragma once

#include <memory>

#include "platform/types.h"

namespace platform_internal {

enum class ObjectKind { File, Find, Thread, Event, Mutex };

struct KernelObject {
  explicit KernelObject(ObjectKind k) : kind(k) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  const ObjectKind kind;
};

void SetLastErrorInvalidHandle();
HANDLE RegisterObject(std::shared_ptr<KernelObject> object);
// Null (with ERROR_INVALID_HANDLE set) for unknown handles.
std::shared_ptr<KernelObject> LookupObject(HANDLE handle);
// The object when it is of `kind`; else null with ERROR_INVALID_HANDLE.
template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> o = LookupObject(handle);
  if (!o) return nullptr;
  if (o->kind != kind) {
    SetLastErrorInvalidHandle();
    return nullptr;
  }
  return std::static_pointer_cast<T>(o);
}
// Removes the handle; false with ERROR_INVALID_HANDLE when unknown or, with
// a kind given, of another kind.
bool UnregisterObject(HANDLE handle);
bool UnregisterObject(HANDLE handle, ObjectKind kind);

}  // namespace platform_internal
