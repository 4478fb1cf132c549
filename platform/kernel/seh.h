// Structured exceptions: guarded calls that survive a processor fault.
//
// A thread runs a body through GuardedCall. When the body (or anything it
// calls on the same thread) faults with SIGSEGV, SIGBUS, SIGFPE or SIGILL,
// the signal is taken on an alternate signal stack (so that a stack
// overflow is caught too), the fault is described as Windows describes it
// (an EXCEPTION_RECORD and a CONTEXT), the guard's filter is asked, and
// when it answers EXCEPTION_EXECUTE_HANDLER the thread returns from
// GuardedCall with the exception code (sigsetjmp / siglongjmp): that is
// the __try / __except of the device's compiler.
//
// - Guards nest per thread; a filter that answers EXCEPTION_CONTINUE_SEARCH
//   passes the fault to the enclosing guard.
// - A fault that no guard takes (no guard on the thread, or every filter
//   declined) ends the program as it would without this service: the
//   handler that was installed before (the system default, a sanitizer's)
//   is put back and the faulting instruction runs again, so the process
//   dies of the signal, with a core dump where the system makes one.
// - The body's frames are left by the jump: destructors between the fault
//   and the guard do not run. Bodies keep what must be released in records
//   that the handler after the guard can release (as the playback loops
//   keep their buffers in PlayerState).
// - Filters run inside the signal handler and must only read the two
//   records and store plain words (no allocation, no locks, no stdio).
// - Signals sent with kill/raise are not faults: they are never taken by a
//   guard.
//
// Codes (EXCEPTION_RECORD::ExceptionCode):
//   SIGSEGV                      C0000005 access violation
//   SIGBUS, misaligned address   80000002 datatype misalignment
//   SIGBUS, other                C0000006 in-page error (a mapped file cut short)
//   SIGFPE, integer divide       C0000094 integer division by zero
//   SIGFPE, integer overflow     C0000095 integer overflow
//   SIGFPE, float divide         C000008E, overflow C0000091, underflow
//                                C0000093, inexact C000008F, invalid C0000090
//   SIGILL, privileged opcode    C0000096 privileged instruction
//   SIGILL, other                C000001D illegal instruction
// ExceptionFlags is 0 (a fault can be continued on Windows); ExceptionAddress
// is the faulting instruction; for an access violation ExceptionInformation
// holds [0] 0 read / 1 write / 8 execute (0 where the processor does not
// tell) and [1] the address that was accessed.
//
// The CONTEXT is the device's record of 18 32-bit words: context flags,
// R0..R12, SP, LR, PC, PSR. Where the processor has other registers they
// fill the same slots, low 32 bits of each:
//   slot      device (ARM)  x86-64                                AArch64
//   flags     0x43          0x100003                              0x400003
//   R0..R12   r0..r12       rax rbx rcx rdx rsi rdi rbp r8..r13   x0..x12
//   SP        sp            rsp                                   sp
//   LR        lr            r14                                   x30
//   PC        pc            rip                                   pc
//   PSR       cpsr          eflags                                pstate
// (the flags are the processor's CONTEXT_CONTROL | CONTEXT_INTEGER; x86-64
// has no link register, and r15 has no slot).
#pragma once

#include <cstdint>

#include "platform/types.h"

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0

#define EXCEPTION_MAXIMUM_PARAMETERS 15

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;  // always null: faults are not chained
  void* ExceptionAddress;
  DWORD NumberParameters;
  uintptr_t ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The device's context record, 72 bytes (see the slot table above).
constexpr int kContextWords = 18;
typedef struct _CONTEXT {
  DWORD ContextFlags;
  DWORD R[13];  // R0..R12
  DWORD Sp;
  DWORD Lr;
  DWORD Pc;
  DWORD Psr;
} CONTEXT, *PCONTEXT;
static_assert(sizeof(CONTEXT) == kContextWords * 4);

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

// Answers EXCEPTION_EXECUTE_HANDLER or EXCEPTION_CONTINUE_SEARCH; runs in
// the signal handler (see above).
typedef LONG (*ExceptionFilter)(PEXCEPTION_POINTERS info, void* filterArg);

// Runs body(bodyArg) under a guard. 0 when the body returned; otherwise the
// code of the fault that `filter` took (a fault can have code 0 only in
// theory; it is then reported as 1). The first guard on a thread gives the
// thread its alternate signal stack, kept until the thread ends.
DWORD GuardedCall(void (*body)(void*), void* bodyArg, ExceptionFilter filter, void* filterArg);

// The same for any callable.
template <class Body>
DWORD Guarded(Body&& body, ExceptionFilter filter, void* filterArg) {
  return GuardedCall([](void* b) { (*static_cast<Body*>(b))(); }, &body, filter, filterArg);
}
