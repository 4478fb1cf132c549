// Winsock over POSIX sockets: the subset the server and the player's network
// client use, with Winsock's names, constants, records and error codes.
//
// The calls and records live in namespace ws (ws::socket, ws::fd_set, ...)
// because the C library already declares POSIX functions and types of the
// same names (select, fd_set and timeval come with <stdlib.h>). Constants are
// macros with Winsock's values; this header replaces the POSIX macros of the
// same names (SOL_SOCKET, SO_RCVTIMEO, FD_SET, ...), so a file that calls
// POSIX sockets directly should not include it, and the calls are always
// written with their ws:: prefix (the unqualified names are POSIX's).
//
// A SOCKET is the descriptor number; descriptors are created close-on-exec,
// so programs started by the layer inherit none. Errors: a failing call
// returns SOCKET_ERROR (or INVALID_SOCKET, or a null pointer) and sets the
// calling thread's WSAGetLastError to a WSA code mapped from errno. Every
// call except WSAStartup, WSAGetLastError, WSASetLastError, inet_addr,
// inet_ntoa and the byte-order helpers fails with WSANOTINITIALISED until
// WSAStartup has succeeded (and after the matching WSACleanup).
#pragma once

#include "platform/types.h"

#include <bit>
#include <cstdint>

// The system's socket headers come first, so that their macros exist
// before they are replaced below and a later include of them changes
// nothing.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#ifndef MAKEWORD
#define MAKEWORD(lo, hi) (static_cast<WORD>((static_cast<BYTE>(lo)) | (static_cast<WORD>(static_cast<BYTE>(hi)) << 8)))
#endif
#ifndef LOBYTE
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xFF))
#endif
#ifndef HIBYTE
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xFF))
#endif

// POSIX macros of the same names, replaced by Winsock's.
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef SOL_SOCKET
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_TYPE
#undef TCP_NODELAY
#undef SOMAXCONN
#undef FIONBIO
#undef FIONREAD
#undef INADDR_ANY
#undef INADDR_NONE
#undef INADDR_LOOPBACK
#undef AF_INET
#undef PF_INET
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef MSG_PEEK
#undef MSG_OOB
#undef h_addr
#undef htons
#undef htonl
#undef ntohs
#undef ntohl

namespace ws {

typedef UINT_PTR SOCKET;
typedef uint32_t u_long;  // 32 bits, as in Winsock
typedef uint16_t u_short;
typedef uint8_t u_char;
typedef uint32_t u_int;

}  // namespace ws

#define INVALID_SOCKET (static_cast<ws::SOCKET>(~static_cast<ws::SOCKET>(0)))
#define SOCKET_ERROR (-1)

#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define SOMAXCONN 0x7FFFFFFF
#define MSG_OOB 0x1
#define MSG_PEEK 0x2

#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7F000001u
#define INADDR_NONE 0xFFFFFFFFu

// shutdown
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// setsockopt / getsockopt
#define SOL_SOCKET 0xFFFF
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005  // DWORD milliseconds, 0 = no time-out
#define SO_RCVTIMEO 0x1006  // DWORD milliseconds, 0 = no time-out
#define SO_ERROR 0x1007     // int: pending WSA error, cleared by reading
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001  // level IPPROTO_TCP

// ioctlsocket
#define FIONBIO 0x8004667Eu   // u_long: non-zero = non-blocking
#define FIONREAD 0x4004667Fu  // u_long: bytes ready to be received

// Error codes (WSAGetLastError).
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// select's sets: a count and an array, as in Winsock, so any descriptor
// value fits; at most FD_SETSIZE sockets per set (FD_SET ignores more).
#define FD_SETSIZE 64

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

namespace ws {

struct WSADATA {
  WORD wVersion;      // version the caller will use
  WORD wHighVersion;  // highest version the layer offers (2.2)
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
typedef WSADATA* LPWSADATA;

struct in_addr {
  u_long s_addr;  // network byte order
};

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  short sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;  // null-terminated list of 4-byte addresses
};
#define h_addr h_addr_list[0]

struct timeval {
  LONG tv_sec;
  LONG tv_usec;
};

struct fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};

// Starts the layer for the calling program. Offers versions 1.0 to 2.2:
// wVersion is the requested version, capped at 2.2; a request below 1.0 fails
// with WSAVERNOTSUPPORTED. Returns 0 or the error code (not through
// WSAGetLastError). Calls nest: each needs a WSACleanup.
int WSAStartup(WORD versionRequested, LPWSADATA data);
// Ends one WSAStartup. 0, or SOCKET_ERROR when none is active.
int WSACleanup();
// The last error of the calling thread's Winsock calls.
int WSAGetLastError();
void WSASetLastError(int error);

// A new socket (AF_INET with SOCK_STREAM or SOCK_DGRAM; protocol 0 or the
// matching IPPROTO_*), blocking, close-on-exec. INVALID_SOCKET on failure.
SOCKET socket(int af, int type, int protocol);
// Closes a socket. 0 or SOCKET_ERROR (WSAENOTSOCK for a value that is not an
// open socket).
int closesocket(SOCKET s);
// Binds to an IPv4 address and port (name is a sockaddr_in). As with
// Winsock, a port whose old connections are still in TIME_WAIT can be bound
// again at once; a port another socket listens on cannot (WSAEADDRINUSE).
int bind(SOCKET s, const sockaddr* name, int namelen);
// Starts listening; backlog SOMAXCONN means the system's largest queue.
int listen(SOCKET s, int backlog);
// Accepts one connection; the new socket is blocking and close-on-exec.
// addr/addrlen, when given, receive the peer's sockaddr_in (16 bytes;
// WSAEFAULT when *addrlen is smaller). A non-blocking listener without a
// pending connection fails with WSAEWOULDBLOCK.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);
// Connects to an IPv4 address. A non-blocking socket fails with
// WSAEWOULDBLOCK while the connection is being made: select then reports it
// in writefds when made, in exceptfds when it failed (SO_ERROR tells why).
int connect(SOCKET s, const sockaddr* name, int namelen);
// Sends up to len bytes; returns the bytes sent or SOCKET_ERROR. A peer that
// has gone gives WSAECONNRESET (never a signal). With SO_SNDTIMEO set, a
// blocking send that times out fails with WSAETIMEDOUT.
int send(SOCKET s, const char* buf, int len, int flags);
// Receives up to len bytes; returns the bytes received, 0 when the peer has
// closed its side, or SOCKET_ERROR. With SO_RCVTIMEO set, a blocking receive
// that times out fails with WSAETIMEDOUT; a non-blocking one without data
// fails with WSAEWOULDBLOCK. flags: 0, MSG_PEEK, MSG_OOB.
int recv(SOCKET s, char* buf, int len, int flags);
// Shuts down receiving, sending or both (SD_*).
int shutdown(SOCKET s, int how);
// Waits until a socket of the sets is readable (data, a pending connection,
// or the peer's close), writable (or connected), or has an exception (a
// failed connect, out-of-band data); nfds is ignored. Each given set is cut
// down to its ready sockets; returns their total count, 0 on time-out, or
// SOCKET_ERROR (WSAEINVAL when all sets are empty or absent, WSAENOTSOCK for
// a closed socket). A null timeout waits without limit.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
           const timeval* timeout);
// Socket options: SOL_SOCKET with SO_REUSEADDR, SO_KEEPALIVE (BOOL),
// SO_SNDBUF, SO_RCVBUF (int), SO_SNDTIMEO, SO_RCVTIMEO (DWORD milliseconds);
// IPPROTO_TCP with TCP_NODELAY (BOOL). Others fail with WSAENOPROTOOPT, a
// short optlen with WSAEFAULT.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// Reads the options above, and SO_ERROR (the pending error as a WSA code,
// cleared by the read) and SO_TYPE. *optlen is set to the bytes written.
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
// FIONBIO sets (non-zero *argp) or clears non-blocking mode; FIONREAD stores
// the bytes ready to be received. Others fail with WSAEINVAL.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
// The local address and port of a bound or connected socket.
int getsockname(SOCKET s, sockaddr* name, int* namelen);
// The peer's address and port of a connected socket.
int getpeername(SOCKET s, sockaddr* name, int* namelen);

// The machine's host name, zero-terminated (WSAEFAULT when namelen is too
// small for it and its zero).
int gethostname(char* name, int namelen);
// Resolves a host name to IPv4 addresses, in a record owned by the calling
// thread that the next call replaces. For the machine's own host name (as
// gethostname gives it) the list is the host's address list: the IPv4
// addresses of its interfaces that are up, those other than loopback first
// in interface order, then the loopback ones — never the resolver's
// 127.0.1.1 stand-in, which no other machine could reach. A dotted address
// gives itself; any other name goes to the system's resolver. Null with
// WSAHOST_NOT_FOUND (or WSATRY_AGAIN, WSANO_RECOVERY) on failure.
hostent* gethostbyname(const char* name);
// The host's address list described above, in network byte order, into
// addrs (at most max); returns how many the host has (which may exceed max).
int hostAddressList(in_addr* addrs, int max);
// A dotted address ("a.b.c.d", and the shorter classic forms) in network
// byte order; INADDR_NONE when the text is not an address.
u_long inet_addr(const char* cp);
// Dotted text of an address, in a buffer owned by the calling thread that
// the next call overwrites.
char* inet_ntoa(in_addr in);

// Host to network byte order and back.
constexpr u_short htons(u_short v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return static_cast<u_short>((v >> 8) | (v << 8));
}
constexpr u_long htonl(u_long v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr u_short ntohs(u_short v) { return htons(v); }
constexpr u_long ntohl(u_long v) { return htonl(v); }

// Helpers behind the FD_* macros.
void FdSetAdd(SOCKET s, fd_set* set);
void FdSetRemove(SOCKET s, fd_set* set);
int WSAFDIsSet(SOCKET s, fd_set* set);

}  // namespace ws

#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set) ws::FdSetAdd((s), (set))
#define FD_CLR(s, set) ws::FdSetRemove((s), (set))
#define FD_ISSET(s, set) ws::WSAFDIsSet((s), (set))
