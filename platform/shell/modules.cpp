// The layer's built-in system modules and their entry points.
#include "platform/shell/modules.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/errors.h"
#include "platform/gdi/imgdecmp.h"
#include "platform/kernel/module.h"
#include "platform/shell/shell.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"

namespace {

// Answers run-time library lookups from a table built into the program; a handle is only a number
// computed from a table index. A requested name is reduced to a bare lower-case file name, matched
// against the table and then checked against QMTARVO_MISSING, which is read again at each check.
// LoadLibraryW and GetModuleHandleW give out handles, and IndexOf turns them back into table
// positions for FreeLibrary and GetProcAddressW. The public functions take g_lock before they
// touch the table, because its reference counts change.
struct Entry {
  const char* name;
  FARPROC address;
};

struct Module {
  const char* name;  // lower case, with ".dll"
  std::vector<Entry> entries;
  int references = 1;  // system modules are loaded from the start
};

template <typename F>
FARPROC Proc(F f) {
  return reinterpret_cast<FARPROC>(f);
}

// Built on first use and never destroyed, so lookups still work while static objects are torn down
// at exit. A module's position decides its handle: "aygshell.dll" at index 1 gets 0x7C010000.
std::vector<Module>& Modules() {
  static auto* m = new std::vector<Module>{
      {"coredll.dll",
       {{"GetProcAddressW", Proc(&GetProcAddressW)},
        {"GetModuleHandleW", Proc(&GetModuleHandleW)},
        {"LoadLibraryW", Proc(&LoadLibraryW)},
        {"FreeLibrary", Proc(&FreeLibrary)},
        {"UnregisterFunc1", Proc(&UnregisterFunc1)},
        {"RegisterHotKey", Proc(&RegisterHotKey)},
        {"UnregisterHotKey", Proc(&UnregisterHotKey)},
        {"keybd_event", Proc(&keybd_event)},
        {"SystemParametersInfoW", Proc(&SystemParametersInfoW)},
        {"GetSystemPowerStatusEx2", Proc(&GetSystemPowerStatusEx2)},
        {"ExtEscape", Proc(&ExtEscape)},
        {"SipShowIM", Proc(&SipShowIM)},
        {"SHGetSpecialFolderPath", Proc(&SHGetSpecialFolderPath)}}},
      {"aygshell.dll", {{"SHFullScreen", Proc(&SHFullScreen)}}},
      {"imgdecmp.dll", {{"DecompressImageIndirect", Proc(&DecompressImageIndirect)}}},
  };
  return *m;
}

std::mutex g_lock;

// Handles are small fixed numbers: the module's index, spaced as image
// bases would be.
HMODULE HandleOf(size_t index) { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7C000000u + index * 0x10000u)); }

std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Lower-casing comes first so that ".DLL" is recognised as a suffix: "\Windows\AygShell.DLL" gives
// "aygshell.dll", and "coredll" gives "coredll.dll".
std::string ModuleKey(std::string name) {
  name = Lower(name);
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dll") != 0) name += ".dll";
  return name;
}

// QMTARVO_MISSING items: module names ("aygshell", "imgdecmp.dll") or
// entry points ("UnregisterFunc1", "coredll.dll!UnregisterFunc1").
std::vector<std::string> MissingItems() {
  std::vector<std::string> out;
  const char* v = std::getenv("QMTARVO_MISSING");
  if (!v) return out;
  std::string all = v, item;
  // Runs one step past the end so that the last item, which no comma follows, is stored too.
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i == all.size() || all[i] == ',') {
      while (!item.empty() && item.front() == ' ') item.erase(item.begin());
      while (!item.empty() && item.back() == ' ') item.pop_back();
      if (!item.empty()) out.push_back(Lower(item));
      item.clear();
    } else {
      item += all[i];
    }
  }
  return out;
}

// Items with '!' name a single entry point and must not hide the whole module.
bool ModuleMissing(const Module& m) {
  for (const std::string& item : MissingItems())
    if (item.find('!') == std::string::npos && ModuleKey(item) == m.name) return true;
  return false;
}

bool EntryMissing(const Module& m, const std::string& entry) {
  std::string e = Lower(entry);
  for (const std::string& item : MissingItems()) {
    size_t bang = item.find('!');
    // A bare item hides the entry point in whichever module has it; with '!' both halves must
    // match. ModuleKey lets "coredll!UnregisterFunc1" work without the suffix.
    if (bang == std::string::npos ? item == e : (ModuleKey(item.substr(0, bang)) == m.name && item.substr(bang + 1) == e))
      return true;
  }
  return false;
}

// Answers -1 both for an unknown name and for a module listed as missing, so callers report the
// two alike.
int FindModule(LPCWSTR name) {
  std::string key = ModuleKey(Utf16ToUtf8(name));
  auto& mods = Modules();
  for (size_t i = 0; i < mods.size(); ++i)
    if (key == mods[i].name) return ModuleMissing(mods[i]) ? -1 : static_cast<int>(i);
  return -1;
}

int IndexOf(HMODULE h) {
  for (size_t i = 0; i < Modules().size(); ++i)
    if (HandleOf(i) == h) return static_cast<int>(i);
  return -1;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return ProgramModuleHandle();
  std::lock_guard<std::mutex> g(g_lock);
  int i = FindModule(name);
  if (i < 0 || Modules()[static_cast<size_t>(i)].references == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(static_cast<size_t>(i));
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_lock);
  int i = FindModule(name);
  if (i < 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++Modules()[static_cast<size_t>(i)].references;
  return HandleOf(static_cast<size_t>(i));
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> g(g_lock);
  int i = IndexOf(module);
  // The initial reference is never given up: one LoadLibraryW makes the count 2, the first
  // FreeLibrary brings it back to 1, and further calls leave it there and still succeed.
  if (i < 0 || Modules()[static_cast<size_t>(i)].references <= 1) {
    // Unknown, or a system module nobody loaded: it stays.
    if (i < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;
  }
  --Modules()[static_cast<size_t>(i)].references;
  return TRUE;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  std::lock_guard<std::mutex> g(g_lock);
  int i = IndexOf(module);
  if (i < 0 || !procName) {
    SetLastError(i < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const Module& m = Modules()[static_cast<size_t>(i)];
  std::string name = Utf16ToUtf8(procName);
  // The missing list is checked here too, so a handle alone does not make an entry point
  // available. The table comparison is case-sensitive, unlike the list: "shfullscreen" is not
  // found.
  if (!ModuleMissing(m) && !EntryMissing(m, name))
    for (const Entry& e : m.entries)
      if (name == e.name) return e.address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}
