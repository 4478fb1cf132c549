// ICMP echo over an ICMP datagram socket or a raw socket.
#include "platform/kernel/errors.h"
#include "platform/net/icmp.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class IcmpEcho : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) {
      GTEST_SKIP() << "this system allows neither ICMP datagram nor raw sockets (error "
                   << GetLastError() << ")";
    }
  }
  void TearDown() override {
    IcmpTestFailEchoes(0);
    if (handle != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(IcmpCloseHandle(handle));
    }
  }
  DWORD echo(const char* address, ICMP_ECHO_REPLY& reply, DWORD timeoutMs = 2000) {
    IP_OPTION_INFORMATION options{};
    options.Ttl = 20;
    return IcmpSendEcho(handle, inet_addr(address), nullptr, 0, &options, &reply, sizeof reply, timeoutMs);
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
};

TEST_F(IcmpEcho, LoopbackAnswers) {
  ICMP_ECHO_REPLY reply{};
  ASSERT_EQ(echo("127.0.0.1", reply), 1u) << GetLastError();
  EXPECT_EQ(reply.Status, static_cast<ULONG>(IP_SUCCESS));
  EXPECT_EQ(reply.Address, inet_addr("127.0.0.1"));
  EXPECT_EQ(reply.DataSize, 0);
  EXPECT_LT(reply.RoundTripTime, 2000u);
  // Several in a row: each waits for its own reply.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(echo("127.0.0.1", reply), 1u);
}

// What goes on the wire: an echo request with time to live 20 and no
// payload, seen by a raw socket of the test's own.
TEST_F(IcmpEcho, TheRequestHasTimeToLive20AndNoPayload) {
  int watcher = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (watcher < 0) GTEST_SKIP() << "no raw socket to watch the request with";
  ICMP_ECHO_REPLY reply{};
  ASSERT_EQ(echo("127.0.0.1", reply), 1u);
  bool seen = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    pollfd p{watcher, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    uint8_t packet[2048];
    ssize_t n = recv(watcher, packet, sizeof packet, 0);
    if (n < 28) continue;
    size_t ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (packet[ipHeader] != 8) continue;  // not an echo request
    seen = true;
    EXPECT_EQ(packet[8], 20) << "time to live";
    EXPECT_EQ(static_cast<size_t>(n), ipHeader + 8) << "an 8-byte ICMP header and nothing else";
    EXPECT_EQ((packet[2] << 8) | packet[3], static_cast<int>(ipHeader + 8));
  }
  close(watcher);
  EXPECT_TRUE(seen);
}

TEST_F(IcmpEcho, FakedFailuresTimeOutAtOnceWithoutSending) {
  IcmpTestFailEchoes(2);
  ICMP_ECHO_REPLY reply{};
  for (int i = 0; i < 2; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(echo("127.0.0.1", reply), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(IP_REQ_TIMED_OUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));  // not the 2 s wait
  }
  EXPECT_EQ(echo("127.0.0.1", reply), 1u);
}

TEST_F(IcmpEcho, RefusesASmallReplyBufferAndABadHandle) {
  uint8_t small[27];
  EXPECT_EQ(IcmpSendEcho(handle, inet_addr("127.0.0.1"), nullptr, 0, nullptr, small, sizeof small, 100), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ICMP_ECHO_REPLY reply{};
  EXPECT_EQ(IcmpSendEcho(INVALID_HANDLE_VALUE, inet_addr("127.0.0.1"), nullptr, 0, nullptr, &reply,
                         sizeof reply, 100),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(IcmpCloseHandle(INVALID_HANDLE_VALUE));
}

// Lines of the kernel's table of ICMP datagram ("ping") sockets, its
// heading not counted.
int pingSockets() {
  std::ifstream table("/proc/net/icmp");
  std::string line;
  int n = -1;
  while (std::getline(table, line)) ++n;
  return n;
}

// Where the system allows unprivileged ICMP sockets the echo goes out on
// one. The test makes such a system for itself: a network namespace of its
// own (needs root and unshare) with ping_group_range open, in which it runs
// this program's ICMP tests again.
TEST(IcmpDatagram, UsesTheUnprivilegedSocketWhereTheSystemAllowsIt) {
  if (std::getenv("TARVO_ICMP_IN_NAMESPACE")) {
    HANDLE h = IcmpCreateFile();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ICMP_ECHO_REPLY reply{};
    IP_OPTION_INFORMATION options{};
    options.Ttl = 20;
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), nullptr, 0, &options, &reply, sizeof reply, 2000), 1u);
    EXPECT_EQ(reply.Status, static_cast<ULONG>(IP_SUCCESS));
    // The kernel lists a ping socket once it has sent.
    EXPECT_EQ(pingSockets(), 1);
    EXPECT_TRUE(IcmpCloseHandle(h));
    EXPECT_EQ(pingSockets(), 0);
    return;
  }
  if (geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
  TARVO_REQUIRE_PROGRAM("unshare");
  TARVO_REQUIRE_PROGRAM("ip");
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string inside = "ip link set lo up && echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range && "
                       "TARVO_ICMP_IN_NAMESPACE=1 exec " +
                       testsupport::shellQuote(self) + " --gtest_filter='IcmpDatagram.*:IcmpEcho.*'";
  if (testsupport::run("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(testsupport::run("unshare -n sh -c " + testsupport::shellQuote(inside)), 0);
}

}  // namespace
