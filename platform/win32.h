// Everything of the platform layer's system services, for code that calls
// the Win32/CE API.
#pragma once

#include "platform/types.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/module.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wstr.h"
