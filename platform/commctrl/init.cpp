// InitCommonControlsEx: registers every control class of this service.
#include "platform/commctrl/control_common.h"
#include "platform/kernel/errors.h"

namespace {

void RegisterAll() {
  // A class already registered answers 0 and stays as it is.
  cc::RegisterListView();
  cc::RegisterHeader();
  cc::RegisterTrackBar();
  cc::RegisterEdit();
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegisterAll();
  return TRUE;
}

void InitCommonControls() { RegisterAll(); }
