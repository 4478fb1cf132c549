// Console control events: SetConsoleCtrlHandler with Win32's names, fed by
// the host's signals. SIGINT arrives as CTRL_C_EVENT, SIGHUP (the terminal
// went away) as CTRL_CLOSE_EVENT and SIGTERM (the session or a service
// manager ends the program) as CTRL_SHUTDOWN_EVENT.
//
// The handlers run on a thread of the layer's own, never in the signal
// handler, so they may call any service (post a message, set an event).
// They are called last registered first until one answers TRUE; when none
// does, the process ends as the signal would have ended it. Unlike on
// Windows the process is not ended after a handler answered TRUE to
// CTRL_CLOSE_EVENT or CTRL_SHUTDOWN_EVENT: it ends the way the handler
// arranged.
#pragma once

#include "platform/types.h"

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrlType);

// Adds (add TRUE) or removes a handler. The first handler added takes the
// three signals over for the rest of the process. FALSE with
// ERROR_INVALID_PARAMETER for a null handler.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
