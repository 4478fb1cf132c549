// The POSIX side comes first: its constants are captured under their own
// names before platform/net/winsock.h replaces the macros with Winsock's.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace sys {
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kReuseAddr = SO_REUSEADDR;
constexpr int kKeepAlive = SO_KEEPALIVE;
constexpr int kSndBuf = SO_SNDBUF;
constexpr int kRcvBuf = SO_RCVBUF;
constexpr int kSndTimeo = SO_SNDTIMEO;
constexpr int kRcvTimeo = SO_RCVTIMEO;
constexpr int kSoError = SO_ERROR;
constexpr int kSoType = SO_TYPE;
constexpr int kIpprotoTcp = IPPROTO_TCP;
constexpr int kTcpNoDelay = TCP_NODELAY;
constexpr int kAfInet = AF_INET;
constexpr int kSockStream = SOCK_STREAM;
constexpr int kSockDgram = SOCK_DGRAM;
constexpr int kMsgPeek = MSG_PEEK;
constexpr int kMsgOob = MSG_OOB;
constexpr unsigned long kFionRead = FIONREAD;
}  // namespace sys

#include "platform/net/winsock.h"

namespace ws {

namespace {

// WSAStartup calls not yet matched by WSACleanup, shared by all threads. Calls that check it fail
// while it is 0.
std::atomic<int32_t> startups{0};
// Kept per thread, so one thread's failure cannot overwrite the code another is about to read.
// Successful socket calls leave it unchanged, so it means something only after a failure.
thread_local int lastError = 0;

// 0 must stay 0, because getsockopt passes the value of SO_ERROR through here and 0 there means no
// pending error.
int wsaFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this case covers both.
    case EAGAIN: return WSAEWOULDBLOCK;
    // A non-blocking connect under way: Winsock answers WSAEWOULDBLOCK, and
    // callers written for it test for that code alone.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // Sending on a connection the peer has closed: Winsock reports the
    // reset; the system's SIGPIPE is kept away by MSG_NOSIGNAL.
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Codes with no Winsock counterpart still fail the call with a code
    // every caller handles.
    default: return WSAEINVAL;
  }
}

// Lets an int call record its error and fail in one statement. Calls that return a socket or a
// pointer drop this result with the comma operator and answer their own failure value.
int fail(int wsaError) {
  lastError = wsaError;
  return SOCKET_ERROR;
}

// Reads errno, so it has to run before another system call can change it.
int failErrno() { return fail(wsaFromErrno(errno)); }

// Records WSANOTINITIALISED itself, so callers only have to return their failure value.
bool started() {
  if (startups.load() > 0) return true;
  lastError = WSANOTINITIALISED;
  return false;
}

// A value above INT32_MAX becomes -1, which no descriptor has. A system call given -1 fails with
// EBADF, which is reported as WSAENOTSOCK.
int fdOf(SOCKET s) { return s > static_cast<SOCKET>(INT32_MAX) ? -1 : static_cast<int>(s); }

bool isNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & O_NONBLOCK);
}

// A would-block error of a blocking socket can only be its time-out expiring.
int failIo(int fd) {
  // An expired SO_RCVTIMEO makes a blocking recv fail with EAGAIN, answered here as WSAETIMEDOUT.
  // On a non-blocking socket the same errno stays WSAEWOULDBLOCK.
  if ((errno == EAGAIN || errno == EWOULDBLOCK) && !isNonBlocking(fd)) return fail(WSAETIMEDOUT);
  return failErrno();
}

// Rebuilds a Winsock address in the system's layout. Port and address are in network order on both
// sides and are copied unswapped. It answers false for null, a short length or a family other than
// AF_INET; callers report null as WSAEFAULT and the other two as WSAEAFNOSUPPORT.
bool toSystemAddress(const sockaddr* name, int namelen, ::sockaddr_in& out) {
  if (!name || namelen < static_cast<int>(sizeof(sockaddr_in))) return false;
  sockaddr_in in;
  std::memcpy(&in, name, sizeof in);
  std::memset(&out, 0, sizeof out);
  out.sin_family = static_cast<sa_family_t>(sys::kAfInet);
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  return in.sin_family == AF_INET;
}

// Succeeds without writing when either pointer is null, which lets accept be called without an
// address. The length works both ways: room for a whole sockaddr_in on entry, the size written on
// return.
int fromSystemAddress(const ::sockaddr_in& sin, sockaddr* name, int* namelen) {
  if (!name || !namelen) return 0;
  if (*namelen < static_cast<int>(sizeof(sockaddr_in))) return fail(WSAEFAULT);
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = sin.sin_port;
  out.sin_addr.s_addr = sin.sin_addr.s_addr;
  std::memcpy(name, &out, sizeof out);
  *namelen = sizeof out;
  return 0;
}

// Maps a Winsock option onto the system's; false when there is none.
bool systemOption(int level, int optname, int& sysLevel, int& sysName) {
  // The names compared here are Winsock's values; the sys constants carry the system's.
  if (level == SOL_SOCKET) {
    sysLevel = sys::kSolSocket;
    switch (optname) {
      case SO_REUSEADDR: sysName = sys::kReuseAddr; return true;
      case SO_KEEPALIVE: sysName = sys::kKeepAlive; return true;
      case SO_SNDBUF: sysName = sys::kSndBuf; return true;
      case SO_RCVBUF: sysName = sys::kRcvBuf; return true;
      case SO_SNDTIMEO: sysName = sys::kSndTimeo; return true;
      case SO_RCVTIMEO: sysName = sys::kRcvTimeo; return true;
      case SO_ERROR: sysName = sys::kSoError; return true;
      case SO_TYPE: sysName = sys::kSoType; return true;
    }
    return false;
  }
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    sysLevel = sys::kIpprotoTcp;
    sysName = sys::kTcpNoDelay;
    return true;
  }
  return false;
}

// Flags other than peek and out-of-band are dropped without an error.
int systemFlags(int flags) {
  int out = MSG_NOSIGNAL;
  if (flags & MSG_PEEK) out |= sys::kMsgPeek;
  if (flags & MSG_OOB) out |= sys::kMsgOob;
  return out;
}

}  // namespace

// Failures are returned directly rather than through the last error, and the count is raised at
// the very end, so a refused call needs no matching WSACleanup.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
  const int major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (!data) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  // The low byte is the major version. A request for 2.2 or above gets 2.2 and a lower one is
  // echoed: 3.0 gives 2.2, 1.1 stays 1.1.
  data->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : versionRequested;
  data->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(data->szDescription, "Winsock over POSIX sockets");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 0xFFFF;
  data->iMaxUdpDg = 0xFFFF;
  startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = startups.load();
  // A failed exchange reloads n and the test runs again, so threads cleaning up at the same time
  // cannot take the count below 0.
  while (n > 0 && !startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return lastError; }
void WSASetLastError(int error) { lastError = error; }

SOCKET socket(int af, int type, int protocol) {
  if (!started()) return INVALID_SOCKET;
  if (af != AF_INET) return fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  int sysType;
  if (type == SOCK_STREAM && (protocol == 0 || protocol == IPPROTO_TCP))
    sysType = sys::kSockStream;
  else if (type == SOCK_DGRAM && (protocol == 0 || protocol == IPPROTO_UDP))
    sysType = sys::kSockDgram;
  else
    return fail(type == SOCK_STREAM || type == SOCK_DGRAM ? WSAEPROTONOSUPPORT : WSAESOCKTNOSUPPORT),
           INVALID_SOCKET;
  // Protocol 0 is enough, since only TCP streams and UDP datagrams get this far. SOCK_CLOEXEC
  // keeps the descriptor from being inherited by a program started with exec.
  int fd = ::socket(sys::kAfInet, sysType | SOCK_CLOEXEC, 0);
  if (fd < 0) return failErrno(), INVALID_SOCKET;
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  if (!started()) return SOCKET_ERROR;
  int fd = fdOf(s);
  if (fd < 0) return fail(WSAENOTSOCK);
  // Not retried on EINTR: the descriptor is released whatever close
  // answers, and a second close could hit a socket another thread has just
  // been given the same number for.
  if (::close(fd) != 0) return failErrno();
  return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  if (!started()) return SOCKET_ERROR;
  ::sockaddr_in sin;
  if (!toSystemAddress(name, namelen, sin)) return fail(name ? WSAEAFNOSUPPORT : WSAEFAULT);
  // Winsock binds a port whose earlier connections linger in TIME_WAIT;
  // POSIX does so only with SO_REUSEADDR (which, unlike Winsock's option of
  // that name, still refuses a second listener).
  const int on = 1;
  ::setsockopt(fdOf(s), sys::kSolSocket, sys::kReuseAddr, &on, sizeof on);
  if (::bind(fdOf(s), reinterpret_cast<::sockaddr*>(&sin), sizeof sin) != 0) return failErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (!started()) return SOCKET_ERROR;
  if (::listen(fdOf(s), backlog < 0 ? 0 : backlog) != 0) return failErrno();
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  if (!started()) return INVALID_SOCKET;
  // Checked before accepting, because a failure afterwards would lose a connection already taken
  // from the queue.
  if (addr && addrlen && *addrlen < static_cast<int>(sizeof(sockaddr_in)))
    return fail(WSAEFAULT), INVALID_SOCKET;
  ::sockaddr_in sin{};
  socklen_t len = sizeof sin;
  int fd;
  // A Winsock call is not cut short by a signal; a system call that is
  // (EINTR) is made again, here and in send and recv.
  do {
    fd = ::accept4(fdOf(s), reinterpret_cast<::sockaddr*>(&sin), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failErrno(), INVALID_SOCKET;
  // The result can be ignored: the size was checked above and null pointers are accepted.
  fromSystemAddress(sin, addr, addrlen);
  return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  if (!started()) return SOCKET_ERROR;
  ::sockaddr_in sin;
  if (!toSystemAddress(name, namelen, sin)) return fail(name ? WSAEAFNOSUPPORT : WSAEFAULT);
  // On a non-blocking socket this normally fails with WSAEWOULDBLOCK while the connection is being
  // made. The outcome then shows in select, as writable or as an exception, and in SO_ERROR.
  if (::connect(fdOf(s), reinterpret_cast<::sockaddr*>(&sin), sizeof sin) != 0) return failErrno();
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (!started()) return SOCKET_ERROR;
  // A null buffer is accepted only with length 0.
  if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
  const int fd = fdOf(s);
  ssize_t n;
  do {
    n = ::send(fd, buf, static_cast<size_t>(len), systemFlags(flags));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failIo(fd);
  // This can be less than len, so a caller with more to send has to go on from there.
  return static_cast<int>(n);
}

int recv(SOCKET s, char* buf, int len, int flags) {
  if (!started()) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
  const int fd = fdOf(s);
  ssize_t n;
  do {
    // Receiving raises no SIGPIPE; the flag is for sends only.
    n = ::recv(fd, buf, static_cast<size_t>(len), systemFlags(flags) & ~MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return failIo(fd);
  // On a stream, 0 for a nonzero len means that the peer has finished sending.
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  if (!started()) return SOCKET_ERROR;
  // An unknown value becomes -1 and is refused before the system is asked.
  int sysHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
  if (sysHow < 0) return fail(WSAEINVAL);
  if (::shutdown(fdOf(s), sysHow) != 0) return failErrno();
  return 0;
}

// Works on poll, so the size of a descriptor number does not matter. The three sets are merged
// into one poll list, and afterwards each set is cut down in place to its ready sockets. The
// answer is the sum over the sets, so a socket both readable and writable counts twice. The first
// argument is ignored.
int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  if (!started()) return SOCKET_ERROR;
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  const short wanted[3] = {POLLIN, POLLOUT, POLLPRI};
  std::vector<pollfd> fds;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    const u_int count = sets[k]->fd_count < FD_SETSIZE ? sets[k]->fd_count : FD_SETSIZE;
    for (u_int i = 0; i < count; ++i) {
      const int fd = fdOf(sets[k]->fd_array[i]);
      if (fd < 0) return fail(WSAENOTSOCK);
      bool merged = false;
      // A socket named in several sets gets one entry with the events combined: in readfds and
      // writefds it is polled for POLLIN | POLLOUT.
      for (pollfd& p : fds)
        if (p.fd == fd) p.events |= wanted[k], merged = true;
      if (!merged) fds.push_back(pollfd{fd, wanted[k], 0});
    }
  }
  // No sockets at all is an error, as in Winsock, so this call cannot serve as a plain sleep.
  if (fds.empty()) return fail(WSAEINVAL);

  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == nullptr;
  // Fixed once before the loop, so a poll restarted after a signal waits only for the time that
  // remains.
  const auto deadline =
      Clock::now() + (forever ? Clock::duration::zero()
                              : std::chrono::seconds(timeout->tv_sec) +
                                    std::chrono::microseconds(timeout->tv_usec));
  int n;
  for (;;) {
    int ms = -1;
    if (!forever) {
      // Rounded up, so 300 microseconds left become 1 ms; rounding down to 0 would report the
      // time-out early. A zero time-out still polls once without waiting.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      ms = left < 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    }
    n = ::poll(fds.data(), fds.size(), ms);
    if (n >= 0 || errno != EINTR) break;
  }
  if (n < 0) return failErrno();
  // Tested before the sets are rewritten, so an invalid socket leaves the caller's sets as they
  // were.
  for (const pollfd& p : fds)
    if (p.revents & POLLNVAL) return fail(WSAENOTSOCK);

  int total = 0;
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    fd_set& set = *sets[k];
    u_int kept = 0;
    for (u_int i = 0; i < set.fd_count && i < FD_SETSIZE; ++i) {
      const int fd = fdOf(set.fd_array[i]);
      short rev = 0;
      for (const pollfd& p : fds)
        if (p.fd == fd) rev = p.revents;
      // Hang-up and error count as readable, because recv then returns at once with 0 or the
      // error. An error is kept out of the writable set and put among the exceptions, which is
      // where Winsock callers look for a failed connect.
      bool ready = k == 0   ? (rev & (POLLIN | POLLHUP | POLLERR)) != 0
                   : k == 1 ? (rev & POLLOUT) && !(rev & POLLERR)
                            : (rev & (POLLPRI | POLLERR)) != 0;
      // kept never runs ahead of i, so compacting in place overwrites only entries already
      // examined.
      if (ready) set.fd_array[kept++] = set.fd_array[i];
    }
    set.fd_count = kept;
    total += static_cast<int>(kept);
  }
  return total;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (!started()) return SOCKET_ERROR;
  int sysLevel, sysName;
  // SO_ERROR and SO_TYPE have a mapping because getsockopt reads them, but they cannot be set.
  if (!systemOption(level, optname, sysLevel, sysName) || optname == SO_ERROR || optname == SO_TYPE)
    return fail(WSAENOPROTOOPT);
  if (!optval || optlen < 4) return fail(WSAEFAULT);
  uint32_t v;
  std::memcpy(&v, optval, 4);
  int rc;
  // Winsock states these time-outs in milliseconds, the system in seconds and microseconds: 1500
  // becomes 1 and 500000. On both sides 0 means no time-out.
  if (level == SOL_SOCKET && (optname == SO_SNDTIMEO || optname == SO_RCVTIMEO)) {
    ::timeval tv{static_cast<time_t>(v / 1000), static_cast<suseconds_t>((v % 1000) * 1000)};
    rc = ::setsockopt(fdOf(s), sysLevel, sysName, &tv, sizeof tv);
  } else {
    int iv = static_cast<int>(v);
    // For these switches every nonzero value means on and is passed as 1; the buffer sizes go
    // through as given.
    if (optname == SO_REUSEADDR || optname == SO_KEEPALIVE || optname == TCP_NODELAY) iv = v != 0;
    rc = ::setsockopt(fdOf(s), sysLevel, sysName, &iv, sizeof iv);
  }
  if (rc != 0) return failErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  if (!started()) return SOCKET_ERROR;
  int sysLevel, sysName;
  if (!systemOption(level, optname, sysLevel, sysName)) return fail(WSAENOPROTOOPT);
  if (!optval || !optlen || *optlen < 4) return fail(WSAEFAULT);
  uint32_t out;
  if (level == SOL_SOCKET && (optname == SO_SNDTIMEO || optname == SO_RCVTIMEO)) {
    ::timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(fdOf(s), sysLevel, sysName, &tv, &len) != 0) return failErrno();
    // The reverse of the conversion in setsockopt: 1 second and 500000 microseconds give 1500.
    out = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  } else {
    int iv = 0;
    socklen_t len = sizeof iv;
    if (::getsockopt(fdOf(s), sysLevel, sysName, &iv, &len) != 0) return failErrno();
    // The pending error is an errno value and needs translating like a failed call's. Reading it
    // also clears it in the system, so a second read gives 0 unless a new error has come up.
    if (optname == SO_ERROR) iv = wsaFromErrno(iv);
    if (optname == SO_TYPE) iv = iv == sys::kSockStream ? SOCK_STREAM : SOCK_DGRAM;
    out = static_cast<uint32_t>(iv);
  }
  std::memcpy(optval, &out, 4);
  *optlen = 4;
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  if (!started()) return SOCKET_ERROR;
  if (!argp) return fail(WSAEFAULT);
  const int fd = fdOf(s);
  const u_long code = static_cast<u_long>(cmd);
  if (code == FIONBIO) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) return failErrno();
    // Only the O_NONBLOCK bit changes; the status flags read above are written back with it,
    // because F_SETFL replaces the whole set.
    fl = *argp ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, fl) != 0) return failErrno();
    return 0;
  }
  if (code == FIONREAD) {
    int avail = 0;
    if (::ioctl(fd, sys::kFionRead, &avail) != 0) return failErrno();
    *argp = static_cast<u_long>(avail);
    return 0;
  }
  return fail(WSAEINVAL);
}

namespace {
// getsockname and getpeername: `query` is the system call of that name.
int socketAddress(int (*query)(int, ::sockaddr*, socklen_t*), SOCKET s, sockaddr* name, int* namelen) {
  if (!started()) return SOCKET_ERROR;
  // Null has to be refused here, since fromSystemAddress would take it for success.
  if (!name || !namelen) return fail(WSAEFAULT);
  ::sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (query(fdOf(s), reinterpret_cast<::sockaddr*>(&sin), &len) != 0) return failErrno();
  return fromSystemAddress(sin, name, namelen);
}
}  // namespace

int getsockname(SOCKET s, sockaddr* name, int* namelen) { return socketAddress(::getsockname, s, name, namelen); }

int getpeername(SOCKET s, sockaddr* name, int* namelen) { return socketAddress(::getpeername, s, name, namelen); }

int gethostname(char* name, int namelen) {
  if (!started()) return SOCKET_ERROR;
  if (!name || namelen <= 0) return fail(WSAEFAULT);
  char buf[256] = {};
  // One byte is held back so that the zero at the end of buf survives a name that fills the rest.
  if (::gethostname(buf, sizeof buf - 1) != 0) return failErrno();
  const size_t len = std::strlen(buf);
  // The name must fit whole with its terminator: "host" needs 5 bytes. Otherwise the caller's
  // buffer is left untouched.
  if (len + 1 > static_cast<size_t>(namelen)) return fail(WSAEFAULT);
  std::memcpy(name, buf, len + 1);
  return 0;
}

// Lists the IPv4 addresses of the interfaces that are up, loopback ones last, so a caller that
// takes the first entry gets an outside address if there is one. At most max entries are written,
// but the answer is the number found and can be larger. It is 0 when the interfaces cannot be
// read.
int hostAddressList(in_addr* addrs, int max) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  std::vector<uint32_t> outer, loop;
  for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != sys::kAfInet || !(ifa->ifa_flags & IFF_UP))
      continue;
    ::sockaddr_in sin;
    std::memcpy(&sin, ifa->ifa_addr, sizeof sin);
    const uint32_t a = sin.sin_addr.s_addr;
    const bool isLoop = (ifa->ifa_flags & IFF_LOOPBACK) || (ntohl(a) >> 24) == 127;
    std::vector<uint32_t>& into = isLoop ? loop : outer;
    bool seen = false;
    // An address carried by two interfaces is listed once.
    for (uint32_t b : into) seen = seen || b == a;
    if (!seen) into.push_back(a);
  }
  ::freeifaddrs(list);
  outer.insert(outer.end(), loop.begin(), loop.end());
  for (int i = 0; i < max && i < static_cast<int>(outer.size()); ++i) addrs[i].s_addr = outer[i];
  return static_cast<int>(outer.size());
}

// The machine's own name is answered from its interfaces, a dotted address by itself, and other
// names by the system's resolver. The result lives in a record of the calling thread: it must not
// be freed, and the thread's next successful lookup replaces it.
hostent* gethostbyname(const char* name) {
  if (!started()) return nullptr;
  if (!name) return fail(WSAEFAULT), nullptr;
  constexpr int kMaxAddrs = 32;
  // host points into the other members, so they have to live as long as it does. addrPtrs has one
  // slot more than addrs for the closing null.
  struct Record {
    hostent host;
    std::string name;
    uint32_t addrs[kMaxAddrs];
    char* addrPtrs[kMaxAddrs + 1];
    char* aliases[1];
  };
  thread_local Record rec;
  int count = 0;

  char own[256] = {};
  ::gethostname(own, sizeof own - 1);
  const uint32_t dotted = inet_addr(name);
  // Tested before the resolver is asked, which often maps a machine's own name to a loopback
  // address through the hosts file.
  if (*name && ::strcasecmp(name, own) == 0) {
    in_addr list[kMaxAddrs];
    count = hostAddressList(list, kMaxAddrs);
    // The list reports how many addresses exist, not how many it wrote, so the count is cut to
    // what the array holds.
    if (count > kMaxAddrs) count = kMaxAddrs;
    for (int i = 0; i < count; ++i) rec.addrs[i] = list[i].s_addr;
  } else if (dotted != INADDR_NONE || std::strcmp(name, "255.255.255.255") == 0) {
    rec.addrs[count++] = dotted;
  } else {
    addrinfo hints{};
    hints.ai_family = sys::kAfInet;
    // Naming one socket type keeps the resolver from returning each address once per type.
    hints.ai_socktype = sys::kSockStream;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &res);
    if (rc != 0) {
      lastError = rc == EAI_AGAIN ? WSATRY_AGAIN
                  : (rc == EAI_NONAME || rc == EAI_NODATA) ? WSAHOST_NOT_FOUND
                                                           : WSANO_RECOVERY;
      return nullptr;
    }
    for (addrinfo* ai = res; ai && count < kMaxAddrs; ai = ai->ai_next) {
      ::sockaddr_in sin;
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      bool seen = false;
      for (int i = 0; i < count; ++i) seen = seen || rec.addrs[i] == sin.sin_addr.s_addr;
      if (!seen) rec.addrs[count++] = sin.sin_addr.s_addr;
    }
    ::freeaddrinfo(res);
  }
  // Reached, for example, when the machine's own name is asked for and no interface with an IPv4
  // address is up.
  if (count == 0) return lastError = WSANO_DATA, nullptr;
  rec.name = name;
  // Each entry points to four raw bytes in network order, not to text.
  for (int i = 0; i < count; ++i) rec.addrPtrs[i] = reinterpret_cast<char*>(&rec.addrs[i]);
  rec.addrPtrs[count] = nullptr;
  rec.aliases[0] = nullptr;
  // Taken after the name is assigned, since the assignment may move the string's storage.
  rec.host.h_name = rec.name.data();
  rec.host.h_aliases = rec.aliases;
  rec.host.h_addrtype = AF_INET;
  rec.host.h_length = 4;
  rec.host.h_addr_list = rec.addrPtrs;
  return &rec.host;
}

// The answer is in network order. inet_aton also accepts short forms, so "127.1" gives 127.0.0.1.
// INADDR_NONE stands both for unreadable text and for 255.255.255.255.
u_long inet_addr(const char* cp) {
  if (!cp) return INADDR_NONE;
  ::in_addr a{};
  if (::inet_aton(cp, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

char* inet_ntoa(in_addr in) {
  thread_local char text[16];
  // In network order the first octet comes first in memory, so reading byte by byte needs no swap.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&in.s_addr);
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// A set is a counted array, not a bit mask, so adding first looks for the socket to avoid a
// duplicate. When the set is full the socket is left out without an error.
void FdSetAdd(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
    if (set->fd_array[i] == s) return;
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

// Closes the gap while keeping the order of the others; a socket that is not in the set changes
// nothing.
void FdSetRemove(SOCKET s, fd_set* set) {
  u_int kept = 0;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
    if (set->fd_array[i] != s) set->fd_array[kept++] = set->fd_array[i];
  set->fd_count = kept;
}

// After select a set holds only its ready sockets, so being in it means being ready.
int WSAFDIsSet(SOCKET s, fd_set* set) {
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
    if (set->fd_array[i] == s) return 1;
  return 0;
}

}  // namespace ws
