// The ICMP echo service ("icmp.dll" on Windows): one echo request at a time
// to an IPv4 address, answered by at most one reply record.
//
// The request goes out on an unprivileged ICMP datagram socket where the
// system allows it (net.ipv4.ping_group_range), else on a raw socket; when
// neither can be opened, IcmpCreateFile fails and the service is missing.
#pragma once

#include "platform/types.h"

#include <cstdint>

typedef ULONG IPAddr;  // network order

// Status of a reply record.
#define IP_SUCCESS 0
#define IP_DEST_NET_UNREACHABLE 11002
#define IP_DEST_HOST_UNREACHABLE 11003
#define IP_TTL_EXPIRED_TRANSIT 11013
#define IP_REQ_TIMED_OUT 11010
#define IP_GENERAL_FAILURE 11050

typedef struct ip_option_information {
  BYTE Ttl;
  BYTE Tos;
  BYTE Flags;
  BYTE OptionsSize;
  uint32_t OptionsData;  // no options are sent: always 0
} IP_OPTION_INFORMATION;

// One reply record: 28 bytes, as the server's reply buffer expects.
typedef struct icmp_echo_reply {
  IPAddr Address;
  ULONG Status;
  ULONG RoundTripTime;
  WORD DataSize;
  WORD Reserved;
  uint32_t Data;  // the echoed data is not returned: always 0
  IP_OPTION_INFORMATION Options;
} ICMP_ECHO_REPLY;
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);

// INVALID_HANDLE_VALUE (GetLastError: ERROR_ACCESS_DENIED or the socket
// error) when no ICMP socket may be opened.
HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE handle);
// Sends one echo request with the given data and options (time to live;
// nullptr: the system's default) and waits up to `timeoutMs` for its reply.
// Returns the number of reply records written (1), or 0 with GetLastError
// IP_REQ_TIMED_OUT, ERROR_INSUFFICIENT_BUFFER (reply buffer below one
// record) or ERROR_INVALID_HANDLE. A reply other than an echo reply (time
// exceeded, unreachable) is a record with its status.
DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   const IP_OPTION_INFORMATION* options, LPVOID replyBuffer, DWORD replySize,
                   DWORD timeoutMs);

// Test control: the next `count` echoes fail at once with IP_REQ_TIMED_OUT,
// without sending (0 ends the faking).
void IcmpTestFailEchoes(uint32_t count);
