/*
 * Maps HANDLE values to shared kernel objects through one mutex-guarded table. Registering stores
 * a shared_ptr under a fresh number, a lookup hands out another shared_ptr to the same object, and
 * unregistering drops the table's own, so the last holder destroys the object. Both
 * UnregisterObject overloads and CloseHandle end in the same Unregister helper.
 */
#include "platform/kernel/handles.h"

#include <mutex>
#include <unordered_map>

#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"

namespace platform_internal {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  uintptr_t next = 0x1000;
};

// Never destroyed: threads of the layer may still use it while the process
// exits.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

void SetLastErrorInvalidHandle() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE RegisterObject(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  uintptr_t value = t.next;
  // Drawn under the lock so that two threads cannot get the same number: 0x1000, then 0x1004,
  // 0x1008.
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastErrorInvalidHandle();
    return nullptr;
  }
  return it->second;
}

namespace {
bool Unregister(HANDLE handle, const ObjectKind* kind) {
  std::shared_ptr<KernelObject> doomed;  // destroyed outside the table lock
  HandleTable& t = Table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    // A null kind matches every object. On a mismatch the entry stays in the table and its handle
    // remains valid.
    if (it == t.objects.end() || (kind && it->second->kind != *kind)) {
      SetLastErrorInvalidHandle();
      return false;
    }
    // The mutex is not recursive, so a destructor that used the table would deadlock if it ran
    // inside this scope.
    doomed = std::move(it->second);
    t.objects.erase(it);
  }
  return true;
}
}  // namespace

bool UnregisterObject(HANDLE handle) { return Unregister(handle, nullptr); }

bool UnregisterObject(HANDLE handle, ObjectKind kind) { return Unregister(handle, &kind); }

}  // namespace platform_internal

BOOL CloseHandle(HANDLE object) { return platform_internal::UnregisterObject(object) ? TRUE : FALSE; }
