// Everything of the platform layer's system services, for code that calls
// the Win32/CE API.
#pragma once

#include "platform/types.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "platform/wstr.h"
