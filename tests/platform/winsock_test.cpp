// Winsock over POSIX: the calls, their error codes and select's sets.
#include "platform/net/winsock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using ws::SOCKET;

// Runs the socket layer against real loopback connections and checks results together with the
// error code each failure leaves. The fixture brackets each of its tests with WSAStartup and
// WSACleanup, and its helpers build a listener on a free port and a connected pair from it. Most
// tests then act on both ends from one thread, which works because the system completes
// connections and buffers data on its own. Error codes are read right after the failing call,
// since a later failure would replace them.
class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    ws::WSADATA d;
    ASSERT_EQ(0, ws::WSAStartup(MAKEWORD(2, 0), &d));
  }
  void TearDown() override { ws::WSACleanup(); }

  // Port and address must be in network byte order, so the caller passes the port in host order
  // and both are converted here.
  static ws::sockaddr_in loopback(uint16_t port) {
    ws::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = ws::htons(port);
    a.sin_addr.s_addr = ws::htonl(INADDR_LOOPBACK);
    return a;
  }
  static ws::sockaddr* sa(ws::sockaddr_in& a) { return reinterpret_cast<ws::sockaddr*>(&a); }

  // A listener on a system-chosen loopback port.
  SOCKET listener(uint16_t& port) {
    SOCKET s = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(INVALID_SOCKET, s);
    // Port 0 lets the system pick a free one, so tests do not collide with ports in use. The
    // number is known only after bind and is read back through getsockname.
    ws::sockaddr_in a = loopback(0);
    EXPECT_EQ(0, ws::bind(s, sa(a), sizeof a));
    EXPECT_EQ(0, ws::listen(s, 1));
    int len = sizeof a;
    EXPECT_EQ(0, ws::getsockname(s, sa(a), &len));
    port = ws::ntohs(a.sin_port);
    return s;
  }

  // A connected pair through a listener.
  void pair(SOCKET& client, SOCKET& server) {
    uint16_t port;
    SOCKET l = listener(port);
    client = ws::socket(AF_INET, SOCK_STREAM, 0);
    ws::sockaddr_in a = loopback(port);
    // The connection completes in the listener's backlog before accept is called, so one thread
    // can do both without blocking forever.
    ASSERT_EQ(0, ws::connect(client, sa(a), sizeof a));
    ws::sockaddr_in peer{};
    int len = sizeof peer;
    server = ws::accept(l, sa(peer), &len);
    ASSERT_NE(INVALID_SOCKET, server);
    // The size of an IPv4 sockaddr_in.
    EXPECT_EQ(16, len);
    EXPECT_EQ(AF_INET, peer.sin_family);
    EXPECT_STREQ("127.0.0.1", ws::inet_ntoa(peer.sin_addr));
    // The accepted socket is independent of the listener, so the pair stays connected.
    ws::closesocket(l);
  }
};

TEST(WinsockStartup, VersionsAndTheUninitialisedState) {
  // Uses no fixture, because it needs a state without any startup; it relies on the other tests
  // having balanced their calls.
  EXPECT_EQ(SOCKET_ERROR, ws::WSACleanup());
  EXPECT_EQ(INVALID_SOCKET, ws::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(WSANOTINITIALISED, ws::WSAGetLastError());
  ws::WSADATA d;
  // The major version is the low byte, so this asks for 0.9. The refused call must not count as a
  // startup, as the final count below shows.
  EXPECT_EQ(WSAVERNOTSUPPORTED, ws::WSAStartup(MAKEWORD(0, 9), &d));
  struct Case {
    WORD asked, got;
  } cases[] = {{MAKEWORD(1, 1), MAKEWORD(1, 1)}, {MAKEWORD(2, 0), MAKEWORD(2, 0)},
               {MAKEWORD(2, 2), MAKEWORD(2, 2)}, {MAKEWORD(3, 0), MAKEWORD(2, 2)}};
  // A supported version is granted as asked, and a higher one such as 3.0 is lowered to 2.2, the
  // highest offered.
  for (const Case& c : cases) {
    ASSERT_EQ(0, ws::WSAStartup(c.asked, &d));
    EXPECT_EQ(c.got, d.wVersion);
    EXPECT_EQ(MAKEWORD(2, 2), d.wHighVersion);
  }
  // Startups are counted: four succeeded, so four cleanups succeed and a fifth fails.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, ws::WSACleanup());
  EXPECT_EQ(SOCKET_ERROR, ws::WSACleanup());
}

TEST_F(Winsock, DataBothWaysAndThePeersClose) {
  SOCKET c, s;
  pair(c, s);
  EXPECT_EQ(5, ws::send(c, "hello", 5, 0));
  // Zero-filled, so the 5 received bytes are followed by a terminator for the string comparison.
  char buf[16] = {};
  EXPECT_EQ(5, ws::recv(s, buf, sizeof buf, 0));
  EXPECT_STREQ("hello", buf);
  // Starts at a value other than 0, so the check proves that the call wrote its result.
  ws::u_long avail = 99;
  EXPECT_EQ(0, ws::ioctlsocket(s, FIONREAD, &avail));
  EXPECT_EQ(0u, avail);
  // Closes only the sending direction of the client; the server reads the end of the stream while
  // both sockets are still open.
  EXPECT_EQ(0, ws::shutdown(c, SD_SEND));
  EXPECT_EQ(0, ws::recv(s, buf, sizeof buf, 0));  // orderly close reads as 0 bytes
  ws::closesocket(c);
  ws::closesocket(s);
}

TEST_F(Winsock, SendToAVanishedPeerFailsWithResetAndNoSignal) {
  SOCKET c, s;
  pair(c, s);
  ws::closesocket(c);
  std::vector<char> block(65536, 'x');
  int rc = 0;
  // The first sends may succeed, since the system accepts data before the peer's reset arrives.
  // The loop goes on until one fails, and 100 rounds keep it from running forever.
  for (int i = 0; i < 100 && rc != SOCKET_ERROR; ++i) rc = ws::send(s, block.data(), 65536, 0);
  EXPECT_EQ(SOCKET_ERROR, rc);  // the process is still alive: no SIGPIPE
  EXPECT_EQ(WSAECONNRESET, ws::WSAGetLastError());
  ws::closesocket(s);
}

TEST_F(Winsock, ReceiveTimeOutInMilliseconds) {
  SOCKET c, s;
  pair(c, s);
  // The time-out is a DWORD in milliseconds, unlike the timeval that POSIX takes for this option.
  DWORD ms = 150;
  EXPECT_EQ(0, ws::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), sizeof ms));
  DWORD back = 0;
  int len = sizeof back;
  EXPECT_EQ(0, ws::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&back), &len));
  EXPECT_NEAR(150.0, back, 10.0);  // the system keeps it in its own clock ticks
  char buf[4];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SOCKET_ERROR, ws::recv(s, buf, sizeof buf, 0));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(WSAETIMEDOUT, ws::WSAGetLastError());
  // Leaves 10 ms of room below the 150 ms set, for the same rounding to clock ticks.
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  ws::closesocket(c);
  ws::closesocket(s);
}

TEST_F(Winsock, NonBlockingCallsWouldBlock) {
  uint16_t port;
  SOCKET l = listener(port);
  ws::u_long on = 1;
  EXPECT_EQ(0, ws::ioctlsocket(l, FIONBIO, &on));
  // With no client waiting, accept would block; in non-blocking mode it must return at once with
  // an error.
  EXPECT_EQ(INVALID_SOCKET, ws::accept(l, nullptr, nullptr));
  EXPECT_EQ(WSAEWOULDBLOCK, ws::WSAGetLastError());
  ws::closesocket(l);

  SOCKET c, s;
  pair(c, s);
  EXPECT_EQ(0, ws::ioctlsocket(s, FIONBIO, &on));
  char buf[4];
  EXPECT_EQ(SOCKET_ERROR, ws::recv(s, buf, 4, 0));
  EXPECT_EQ(WSAEWOULDBLOCK, ws::WSAGetLastError());
  ws::closesocket(c);
  ws::closesocket(s);
}

TEST_F(Winsock, RefusedConnectionsBlockingAndNot) {
  uint16_t port;
  SOCKET l = listener(port);
  // Opening and closing a listener gives a port number that was free a moment ago.
  ws::closesocket(l);  // nobody listens there now
  SOCKET c = ws::socket(AF_INET, SOCK_STREAM, 0);
  ws::sockaddr_in a = loopback(port);
  EXPECT_EQ(SOCKET_ERROR, ws::connect(c, sa(a), sizeof a));
  EXPECT_EQ(WSAECONNREFUSED, ws::WSAGetLastError());
  ws::closesocket(c);

  c = ws::socket(AF_INET, SOCK_STREAM, 0);
  ws::u_long on = 1;
  ws::ioctlsocket(c, FIONBIO, &on);
  int rc = ws::connect(c, sa(a), sizeof a);
  // A non-blocking connect normally reports that it is still in progress, and the result is then
  // awaited with select. If it does not fail, there is nothing to wait for and these checks are
  // skipped.
  if (rc == SOCKET_ERROR) {
    EXPECT_EQ(WSAEWOULDBLOCK, ws::WSAGetLastError());
    ws::fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(c, &w);
    FD_SET(c, &e);
    ws::timeval tv{2, 0};
    // The first argument is ignored by Winsock. The count is 1 because the socket is reported in
    // the exception set only, while POSIX would mark it writable.
    EXPECT_EQ(1, ws::select(0, nullptr, &w, &e, &tv));
    EXPECT_FALSE(FD_ISSET(c, &w));
    EXPECT_TRUE(FD_ISSET(c, &e));  // a failed connect shows as an exception
    // The reason for the failed connect is kept as the socket's pending error.
    int err = 0, len = sizeof err;
    EXPECT_EQ(0, ws::getsockopt(c, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len));
    EXPECT_EQ(WSAECONNREFUSED, err);
  }
  ws::closesocket(c);
}

TEST_F(Winsock, SelectSetsHoldAnyDescriptorValue) {
  SOCKET c, s;
  pair(c, s);
  // Far beyond a POSIX fd_set's bitmap of 1024.
  const int high = ::fcntl(static_cast<int>(s), F_DUPFD_CLOEXEC, 1500);
  // Fails if the process may not open descriptors this high, as fcntl then returns -1.
  ASSERT_GE(high, 1500);
  SOCKET h = static_cast<SOCKET>(high);
  ws::fd_set r;
  FD_ZERO(&r);
  FD_SET(h, &r);
  // A set is a counted list of sockets and not a bitmap, so adding one twice must not create a
  // second entry.
  FD_SET(h, &r);  // once only
  EXPECT_EQ(1u, r.fd_count);
  ws::timeval tv{0, 50000};
  EXPECT_EQ(0, ws::select(0, &r, nullptr, nullptr, &tv));
  EXPECT_EQ(0u, r.fd_count);  // time-out empties the set
  // Sent from c, so the data arrives at s and at its duplicate h; c itself has nothing to read.
  ws::send(c, "x", 1, 0);
  FD_SET(h, &r);
  FD_SET(c, &r);
  tv = {1, 0};
  EXPECT_EQ(1, ws::select(0, &r, nullptr, nullptr, &tv));
  EXPECT_TRUE(FD_ISSET(h, &r));
  EXPECT_FALSE(FD_ISSET(c, &r));
  FD_CLR(h, &r);
  // Taking out h leaves the set empty, which shows that select had already removed c.
  EXPECT_EQ(0u, r.fd_count);
  // h and s are two descriptors for one socket, so both have to be closed.
  ws::closesocket(h);
  ws::closesocket(c);
  ws::closesocket(s);
}

TEST_F(Winsock, SelectRefusesEmptySetsAndClosedSockets) {
  ws::fd_set r;
  FD_ZERO(&r);
  ws::timeval tv{0, 0};
  // POSIX would treat a select without sockets as a plain wait; Winsock rejects it.
  EXPECT_EQ(SOCKET_ERROR, ws::select(0, &r, nullptr, nullptr, &tv));
  EXPECT_EQ(WSAEINVAL, ws::WSAGetLastError());
  SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  ws::closesocket(s);
  // FD_SET only stores the value, so the closed socket is noticed by select and not here.
  FD_SET(s, &r);
  EXPECT_EQ(SOCKET_ERROR, ws::select(0, &r, nullptr, nullptr, &tv));
  EXPECT_EQ(WSAENOTSOCK, ws::WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, ws::closesocket(s));
  EXPECT_EQ(WSAENOTSOCK, ws::WSAGetLastError());
}

TEST_F(Winsock, OptionsWithoutAMatchAreRefused) {
  SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  BOOL on = TRUE;
  EXPECT_EQ(0, ws::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on), sizeof on));
  EXPECT_EQ(SOCKET_ERROR, ws::setsockopt(s, SOL_SOCKET, 0x7777, reinterpret_cast<char*>(&on), 4));
  EXPECT_EQ(WSAENOPROTOOPT, ws::WSAGetLastError());
  // The time-out needs a 4-byte DWORD, so a length of 2 is too short to hold it.
  EXPECT_EQ(SOCKET_ERROR, ws::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&on), 2));
  EXPECT_EQ(WSAEFAULT, ws::WSAGetLastError());
  int type = 0, len = sizeof type;
  EXPECT_EQ(0, ws::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len));
  EXPECT_EQ(SOCK_STREAM, type);
  ws::closesocket(s);
  // UDP carries datagrams and cannot serve a stream socket.
  EXPECT_EQ(INVALID_SOCKET, ws::socket(AF_INET, SOCK_STREAM, IPPROTO_UDP));
  EXPECT_EQ(WSAEPROTONOSUPPORT, ws::WSAGetLastError());
}

TEST_F(Winsock, ABusyPortIsRefusedAndADroppedOneIsFree) {
  uint16_t port;
  SOCKET l = listener(port);
  SOCKET second = ws::socket(AF_INET, SOCK_STREAM, 0);
  ws::sockaddr_in a = loopback(port);
  EXPECT_EQ(SOCKET_ERROR, ws::bind(second, sa(a), sizeof a));
  EXPECT_EQ(WSAEADDRINUSE, ws::WSAGetLastError());
  ws::closesocket(second);
  // A connection through the port leaves TIME_WAIT behind; binding again works.
  SOCKET c = ws::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, ws::connect(c, sa(a), sizeof a));
  SOCKET s = ws::accept(l, nullptr, nullptr);
  // The side that closes first keeps the TIME_WAIT state. Closing the accepted socket before the
  // client puts it on the listener's port, which is the one bound again below.
  ws::closesocket(s);
  ws::closesocket(c);
  ws::closesocket(l);
  SOCKET again = ws::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(0, ws::bind(again, sa(a), sizeof a));
  ws::closesocket(again);
}

TEST_F(Winsock, AddressTextBothWays) {
  // The result is in network byte order, hence htonl: 0xC0, 0xA8, 0x01, 0x05 are 192, 168, 1, 5.
  EXPECT_EQ(ws::htonl(0xC0A80105u), ws::inet_addr("192.168.1.5"));
  EXPECT_EQ(INADDR_NONE, ws::inet_addr("not an address"));
  // A part above 255 makes the whole text invalid.
  EXPECT_EQ(INADDR_NONE, ws::inet_addr("192.168.1.300"));
  ws::in_addr a{ws::inet_addr("10.0.0.55")};
  EXPECT_STREQ("10.0.0.55", ws::inet_ntoa(a));
  // Holds on a little-endian machine, where the two bytes are swapped.
  EXPECT_EQ(0x3412, ws::htons(0x1234));
}

TEST_F(Winsock, HostAddressListPutsLoopbackLast) {
  ws::in_addr list[32];
  int n = ws::hostAddressList(list, 32);
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 32);
  bool seenLoopback = false;
  for (int i = 0; i < n; ++i) {
    // In host order the first part of the address is the top byte, and 127 there marks the
    // loopback network.
    const bool loop = (ws::ntohl(list[i].s_addr) >> 24) == 127;
    if (seenLoopback) {
      EXPECT_TRUE(loop) << "non-loopback " << ws::inet_ntoa(list[i]) << " after loopback";
    }
    // Stays true once set, so any other address after the first loopback one fails the check
    // above.
    seenLoopback = seenLoopback || loop;
    EXPECT_NE(ws::inet_addr("127.0.1.1"), list[i].s_addr);
  }
  EXPECT_TRUE(seenLoopback);

  char name[256];
  ASSERT_EQ(0, ws::gethostname(name, sizeof name));
  // A buffer of one byte has no room for a name and its terminator.
  EXPECT_EQ(SOCKET_ERROR, ws::gethostname(name, 1));
  EXPECT_EQ(WSAEFAULT, ws::WSAGetLastError());
  ws::hostent* h = ws::gethostbyname(name);
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(AF_INET, h->h_addrtype);
  EXPECT_EQ(4, h->h_length);
  int count = 0;
  // The list ends with a null pointer. Looking up the machine's own name must give the same
  // addresses in the same order as hostAddressList.
  for (char** p = h->h_addr_list; *p; ++p, ++count) {
    uint32_t v;
    // Copied bytewise, because a char pointer does not promise the alignment of a 32-bit integer.
    std::memcpy(&v, *p, 4);
    EXPECT_EQ(list[count].s_addr, v);
  }
  EXPECT_EQ(n, count);
}

TEST_F(Winsock, HostNamesThatAreAddressesOrUnknown) {
  ws::hostent* h = ws::gethostbyname("127.0.0.1");
  ASSERT_NE(nullptr, h);
  uint32_t v;
  std::memcpy(&v, h->h_addr, 4);
  EXPECT_EQ(ws::htonl(INADDR_LOOPBACK), v);
  // Address text is converted directly to a single entry, so the list ends after it.
  EXPECT_EQ(nullptr, h->h_addr_list[1]);
  // The .invalid domain is reserved and does not resolve. Without a reachable name server the
  // answer may be a temporary failure, so both codes are accepted.
  EXPECT_EQ(nullptr, ws::gethostbyname("no-such-host.invalid"));
  const int e = ws::WSAGetLastError();
  EXPECT_TRUE(e == WSAHOST_NOT_FOUND || e == WSATRY_AGAIN) << e;
}

TEST_F(Winsock, ErrorsBelongToTheirThreadAndSocketsCrossThreads) {
  uint16_t port;
  SOCKET l = listener(port);
  int echoed = 0, threadError = 0;
  std::thread echo([&] {
    // Both threads set different values first and then make only successful calls, so any change
    // would come from the other thread or from a call that resets the error.
    ws::WSASetLastError(4242);
    SOCKET s = ws::accept(l, nullptr, nullptr);
    char buf[8];
    int n = ws::recv(s, buf, sizeof buf, 0);
    echoed = ws::send(s, buf, n, 0);
    ws::closesocket(s);
    threadError = ws::WSAGetLastError();
  });
  ws::WSASetLastError(77);
  SOCKET c = ws::socket(AF_INET, SOCK_STREAM, 0);
  ws::sockaddr_in a = loopback(port);
  ASSERT_EQ(0, ws::connect(c, sa(a), sizeof a));
  ASSERT_EQ(4, ws::send(c, "ping", 4, 0));
  char buf[8] = {};
  EXPECT_EQ(4, ws::recv(c, buf, sizeof buf, 0));
  // The thread's results are plain variables, so they may be read only after the join.
  echo.join();
  EXPECT_STREQ("ping", buf);
  EXPECT_EQ(4, echoed);
  EXPECT_EQ(4242, threadError);       // untouched by successful calls
  EXPECT_EQ(77, ws::WSAGetLastError());  // the other thread's setting is its own
  ws::closesocket(c);
  ws::closesocket(l);
}

}  // namespace
