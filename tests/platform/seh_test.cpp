// The structured-exception guards: real faults on guarded threads come back
// as Windows exception codes with the machine state, nested guards pass a
// declined fault outwards, and a fault outside any guard still ends the
// process by its signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/kernel/seh.h"

namespace {

struct Captured {
  DWORD code = 0;
  uintptr_t address = 0;
  uintptr_t accessed = 0;
  uintptr_t access = 99;
  CONTEXT context{};
  int calls = 0;
};

LONG capture(PEXCEPTION_POINTERS info, void* arg) {
  Captured& c = *static_cast<Captured*>(arg);
  c.code = info->ExceptionRecord->ExceptionCode;
  c.address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  if (info->ExceptionRecord->NumberParameters >= 2) {
    c.access = info->ExceptionRecord->ExceptionInformation[0];
    c.accessed = info->ExceptionRecord->ExceptionInformation[1];
  }
  c.context = *info->ContextRecord;
  ++c.calls;
  return EXCEPTION_EXECUTE_HANDLER;
}

LONG decline(PEXCEPTION_POINTERS, void* arg) {
  ++*static_cast<int*>(arg);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Reads or writes an unmapped address that is not null (so that the
// sanitizers' null checks do not step in first).
volatile uintptr_t g_badAddress = 0x40;
volatile int g_zero = 0;

void readBad(void*) { (void)*reinterpret_cast<volatile int*>(g_badAddress); }
void writeBad(void*) { *reinterpret_cast<volatile int*>(g_badAddress) = 7; }
// The undefined-behaviour sanitizer would report the division itself.
__attribute__((no_sanitize_undefined)) void divideByZero(void*) {
  volatile int n = 10;
  volatile int r = n / g_zero;
  (void)r;
}
void illegal(void*) { __builtin_trap(); }
void fine(void* arg) { *static_cast<int*>(arg) = 42; }

}  // namespace

TEST(SehTest, FaultsBecomeWindowsCodesAndTheThreadGoesOn) {
  struct Case {
    void (*body)(void*);
    DWORD code;
  } cases[] = {
      {readBad, EXCEPTION_ACCESS_VIOLATION},
      {writeBad, EXCEPTION_ACCESS_VIOLATION},
      {divideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {illegal, EXCEPTION_ILLEGAL_INSTRUCTION},
  };
  for (const Case& c : cases) {
    Captured got;
    EXPECT_EQ(GuardedCall(c.body, nullptr, capture, &got), c.code);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.calls, 1);
    EXPECT_NE(got.address, 0u);
#if defined(__x86_64__)
    EXPECT_EQ(got.context.ContextFlags, 0x100003u);
    EXPECT_EQ(got.context.Pc, static_cast<DWORD>(got.address));
    EXPECT_NE(got.context.Sp, 0u);
#endif
  }
  // A guard that is not needed changes nothing; the thread can be guarded
  // again after a fault.
  int value = 0;
  Captured unused;
  EXPECT_EQ(GuardedCall(fine, &value, capture, &unused), 0u);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(unused.calls, 0);
}

TEST(SehTest, AccessViolationTellsTheAccessedAddressAndKind) {
  Captured read, written;
  GuardedCall(readBad, nullptr, capture, &read);
  GuardedCall(writeBad, nullptr, capture, &written);
  EXPECT_EQ(read.accessed, 0x40u);
  EXPECT_EQ(written.accessed, 0x40u);
#if defined(__x86_64__)
  EXPECT_EQ(read.access, 0u);
  EXPECT_EQ(written.access, 1u);
#endif
}

TEST(SehTest, DeclinedFaultGoesToTheEnclosingGuard) {
  Captured outer;
  int declined = 0;
  const DWORD code = Guarded(
      [&] {
        const DWORD inner = Guarded([] { writeBad(nullptr); }, decline, &declined);
        ADD_FAILURE() << "the inner guard returned " << inner;
      },
      capture, &outer);
  EXPECT_EQ(code, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(declined, 1);
  EXPECT_EQ(outer.calls, 1);
}

TEST(SehTest, GuardsOnSeveralThreadsAreSeparate) {
  Captured a, b;
  DWORD codeA = 0, codeB = 0;
  std::thread ta([&] { codeA = GuardedCall(readBad, nullptr, capture, &a); });
  std::thread tb([&] { codeB = GuardedCall(divideByZero, nullptr, capture, &b); });
  ta.join();
  tb.join();
  EXPECT_EQ(codeA, EXCEPTION_ACCESS_VIOLATION);
  EXPECT_EQ(codeB, EXCEPTION_INT_DIVIDE_BY_ZERO);
}

TEST(SehTest, StackOverflowIsCaughtOnTheAlternateStack) {
  Captured got;
  struct Deep {
    static int recurse(int n) {
      volatile char pad[4096];
      pad[0] = static_cast<char>(n);
      return g_zero == 0 ? recurse(n + 1) + pad[0] : 0;
    }
  };
  std::thread t([&] { GuardedCall([](void*) { Deep::recurse(0); }, nullptr, capture, &got); });
  t.join();
  EXPECT_EQ(got.code, EXCEPTION_ACCESS_VIOLATION);
}

TEST(SehTest, FaultOutsideAnyGuardStillEndsTheProcess) {
  // A guard elsewhere in the process installs the handlers first.
  Captured got;
  GuardedCall(readBad, nullptr, capture, &got);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    readBad(nullptr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Without a sanitizer the child dies of the signal; a sanitizer's own
  // handler reports and exits non-zero.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << "status " << status;
}
