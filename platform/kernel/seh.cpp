#include "platform/kernel/seh.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <csetjmp>
#include <mutex>

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct Guard {
  sigjmp_buf jump;
  ExceptionFilter filter;
  void* filterArg;
  Guard* outer;
  volatile DWORD code;  // written by the handler before the jump
};

thread_local Guard* t_innermost = nullptr;

// The thread's alternate signal stack, when it is ours (a sanitizer may have
// given the thread one already; that one is used as it is).
struct AltStack {
  void* memory = nullptr;
  size_t size = 0;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, size);
  }
};
thread_local AltStack t_altStack;

struct sigaction g_previous[65];
std::once_flag g_installed;

void ensureAltStack() {
  constexpr size_t kWanted = 64 * 1024;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= kWanted / 2)
    return;
  void* memory = mmap(nullptr, kWanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;  // faults are then taken on the thread's own stack
  stack_t mine{};
  mine.ss_sp = memory;
  mine.ss_size = kWanted;
  if (sigaltstack(&mine, nullptr) != 0) {
    munmap(memory, kWanted);
    return;
  }
  t_altStack.memory = memory;
  t_altStack.size = kWanted;
}

DWORD codeOf(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default: return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
  }
}

DWORD low(uint64_t value) { return static_cast<DWORD>(value); }

// Fills the context slots and the faulting instruction's address; `access`
// gets the access kind of a memory fault where the processor reports it.
void describeMachine(const void* machine, CONTEXT& ctx, void*& pc, uintptr_t& access) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(machine);
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  const int order[13] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13};
  ctx.ContextFlags = 0x100003;
  for (int i = 0; i < 13; ++i) ctx.R[i] = low(r[order[i]]);
  ctx.Sp = low(r[REG_RSP]);
  ctx.Lr = low(r[REG_R14]);
  ctx.Pc = low(r[REG_RIP]);
  ctx.Psr = low(r[REG_EFL]);
  pc = reinterpret_cast<void*>(r[REG_RIP]);
  // Page-fault error code: bit 1 write, bit 4 instruction fetch.
  const uint64_t err = r[REG_ERR];
  access = (err & 0x10) != 0 ? 8 : (err & 0x2) != 0 ? 1 : 0;
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  ctx.ContextFlags = 0x400003;
  for (int i = 0; i < 13; ++i) ctx.R[i] = low(m.regs[i]);
  ctx.Sp = low(m.sp);
  ctx.Lr = low(m.regs[30]);
  ctx.Pc = low(m.pc);
  ctx.Psr = low(m.pstate);
  pc = reinterpret_cast<void*>(m.pc);
  access = 0;
#else
  (void)uc;
  (void)ctx;
  pc = nullptr;
  access = 0;
#endif
}

// Gives the fault back to the handler that was there before: the faulting
// instruction runs again under it (a signal that was sent is sent again).
void passOn(int sig, const siginfo_t* info) {
  struct sigaction previous = g_previous[sig];
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) previous.sa_handler = SIG_DFL;
  sigaction(sig, &previous, nullptr);
  if (info->si_code <= 0) raise(sig);
}

void onFault(int sig, siginfo_t* info, void* machine) {
  // si_code <= 0: sent by kill, raise or sigqueue, not a fault.
  if (info->si_code > 0) {
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    uintptr_t access = 0;
    describeMachine(machine, context, record.ExceptionAddress, access);
    record.ExceptionCode = codeOf(sig, info->si_code);
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
      record.NumberParameters = 2;
      record.ExceptionInformation[0] = access;
      record.ExceptionInformation[1] = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    for (Guard* g = t_innermost; g != nullptr; g = g->outer) {
      EXCEPTION_POINTERS pointers{&record, &context};
      if (g->filter != nullptr && g->filter(&pointers, g->filterArg) == EXCEPTION_EXECUTE_HANDLER) {
        g->code = record.ExceptionCode != 0 ? record.ExceptionCode : 1;
        t_innermost = g;
        siglongjmp(g->jump, 1);
      }
    }
  }
  passOn(sig, info);
}

void installHandlers() {
  std::call_once(g_installed, [] {
    for (int sig : kFaultSignals) {
      struct sigaction action {};
      action.sa_sigaction = onFault;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, &g_previous[sig]);
    }
  });
}

}  // namespace

DWORD GuardedCall(void (*body)(void*), void* bodyArg, ExceptionFilter filter, void* filterArg) {
  installHandlers();
  ensureAltStack();
  Guard guard;
  guard.filter = filter;
  guard.filterArg = filterArg;
  guard.outer = t_innermost;
  guard.code = 0;
  if (sigsetjmp(guard.jump, 1) == 0) {
    t_innermost = &guard;
    body(bodyArg);
    t_innermost = guard.outer;
    return 0;
  }
  // Back from the handler: this guard and every guard inside it are gone.
  t_innermost = guard.outer;
  return guard.code;
}
