/*
 * Sends ICMP echo requests over a Linux socket and reports the outcome in the form of the Windows
 * calls. IcmpCreateFile opens a channel, whose pointer is the handle; IcmpSendEcho sends one
 * request and reads packets until one answers it or the time runs out; IcmpCloseHandle ends the
 * channel. icmpStart and replyStatus pick out the packets that belong to the request, using the
 * sequence number kept in the channel and, on a raw socket, its identifier too.
 */
#include "platform/net/icmp.h"

#include "platform/kernel/errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kMaxPacket = 65536;

struct IcmpChannel {
  int fd = -1;
  bool raw = false;  // raw sockets see the IP header and everyone's ICMP
  uint16_t id = 0;
  uint16_t sequence = 0;
};

uint32_t echoesToFail = 0;

// One's complement of the sum of big-endian words, an odd last byte counting as the high half of a
// word. For a request with identifier 1, sequence 1 and no data the sum is 0x0800 + 1 + 1 =
// 0x0802, so the result is 0xF7FD.
uint16_t checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length & 1) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t word16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

IcmpChannel* channelOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<IcmpChannel*>(handle);
}

// Where the ICMP message of a received packet starts (raw sockets deliver
// the IP header first); 0 when the packet is too short.
size_t icmpStart(const IcmpChannel& ch, const uint8_t* packet, size_t length) {
  // SIZE_MAX marks a packet to ignore, because 0 is a real offset on a datagram socket, which
  // delivers no IP header.
  if (!ch.raw) return length >= kHeaderBytes ? 0 : SIZE_MAX;
  if (length < 20) return SIZE_MAX;
  // The low four bits count 32-bit words: a first byte of 0x45 means a header of 20 bytes.
  size_t ipHeader = static_cast<size_t>(packet[0] & 0x0F) * 4;
  return length >= ipHeader + kHeaderBytes ? ipHeader : SIZE_MAX;
}

// The status a received ICMP message gives our request, or -1 when the
// message answers someone else's.
long replyStatus(const IcmpChannel& ch, const uint8_t* icmp, size_t length) {
  uint8_t type = icmp[0];
  if (type == kEchoReply) {
    // A datagram socket's kernel only hands us our own replies (and sets
    // the identifier itself).
    if (ch.raw && word16(icmp + 4) != ch.id) return -1;
    if (word16(icmp + 6) != ch.sequence) return -1;
    return IP_SUCCESS;
  }
  if (!ch.raw || (type != kUnreachable && type != kTimeExceeded)) return -1;
  // An error carries the IP header and the first bytes of our request.
  if (length < kHeaderBytes + 20) return -1;
  const uint8_t* inner = icmp + kHeaderBytes;
  size_t innerHeader = static_cast<size_t>(inner[0] & 0x0F) * 4;
  // The quoted IP header may carry options, so the length is checked again with its stated size; a
  // plain 20-byte header takes 8 + 20 + 8 = 36 bytes in all.
  if (length < kHeaderBytes + innerHeader + kHeaderBytes) return -1;
  const uint8_t* request = inner + innerHeader;
  if (request[0] != kEchoRequest || word16(request + 4) != ch.id || word16(request + 6) != ch.sequence)
    return -1;
  if (type == kTimeExceeded) return IP_TTL_EXPIRED_TRANSIT;
  return icmp[1] == 0 ? IP_DEST_NET_UNREACHABLE : IP_DEST_HOST_UNREACHABLE;
}

DWORD failWith(DWORD code) {
  SetLastError(code);
  return 0;
}

}  // namespace

HANDLE IcmpCreateFile() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  bool raw = false;
  if (fd < 0) {
    fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) {
    // errno here comes from the second, raw attempt, which Linux refuses without privileges.
    SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  IcmpChannel* ch = new IcmpChannel;
  ch->fd = fd;
  ch->raw = raw;
  // Lets a raw channel tell its own replies from those of other channels and processes.
  ch->id = static_cast<uint16_t>(getpid() ^ reinterpret_cast<uintptr_t>(ch));
  return ch;
}

BOOL IcmpCloseHandle(HANDLE handle) {
  IcmpChannel* ch = channelOf(handle);
  if (!ch) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The channel is freed here, so the handle must not be used again.
  close(ch->fd);
  delete ch;
  return TRUE;
}

void IcmpTestFailEchoes(uint32_t count) { echoesToFail = count; }

DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, LPVOID requestData, WORD requestSize,
                   const IP_OPTION_INFORMATION* options, LPVOID replyBuffer, DWORD replySize,
                   DWORD timeoutMs) {
  IcmpChannel* ch = channelOf(handle);
  if (!ch) return failWith(ERROR_INVALID_HANDLE);
  if (!replyBuffer || replySize < sizeof(ICMP_ECHO_REPLY)) return failWith(ERROR_INSUFFICIENT_BUFFER);
  if (requestSize && !requestData) return failWith(ERROR_INVALID_PARAMETER);
  // The count is shared by all channels and drops only for calls that passed the checks above;
  // nothing is sent and the sequence number does not move.
  if (echoesToFail > 0) {
    --echoesToFail;
    return failWith(IP_REQ_TIMED_OUT);
  }
  if (options) {
    int ttl = options->Ttl;
    if (setsockopt(ch->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
      return failWith(Win32ErrorFromErrno(errno));
  }

  std::vector<uint8_t> request(kHeaderBytes + requestSize);
  uint8_t* packet = request.data();
  // A new number for each request keeps a late reply to an earlier, timed-out one from being
  // accepted.
  ++ch->sequence;
  std::memset(packet, 0, kHeaderBytes);
  packet[0] = kEchoRequest;
  packet[4] = static_cast<uint8_t>(ch->id >> 8);
  packet[5] = static_cast<uint8_t>(ch->id);
  packet[6] = static_cast<uint8_t>(ch->sequence >> 8);
  packet[7] = static_cast<uint8_t>(ch->sequence);
  if (requestSize) std::memcpy(packet + kHeaderBytes, requestData, requestSize);
  uint16_t sum = checksum(packet, kHeaderBytes + requestSize);
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = destination;
  auto started = std::chrono::steady_clock::now();
  if (sendto(ch->fd, packet, kHeaderBytes + requestSize, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return failWith(errno == ENETUNREACH ? IP_DEST_NET_UNREACHABLE
                    : errno == EHOSTUNREACH ? IP_DEST_HOST_UNREACHABLE
                                            : IP_GENERAL_FAILURE);

  auto deadline = started + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> buffer(kMaxPacket);
  uint8_t* received = buffer.data();
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return failWith(IP_REQ_TIMED_OUT);
    // The cast drops fractions of a millisecond; adding 1 keeps the last fraction from turning
    // into zero-length polls in a busy loop.
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    pollfd p{ch->fd, POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return failWith(IP_GENERAL_FAILURE);
    // A timeout or an interrupting signal goes back to the deadline test instead of ending the
    // call.
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(ch->fd, received, kMaxPacket, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) continue;
    size_t start = icmpStart(*ch, received, static_cast<size_t>(n));
    if (start == SIZE_MAX) continue;
    const uint8_t* icmp = received + start;
    size_t icmpLength = static_cast<size_t>(n) - start;
    long status = replyStatus(*ch, icmp, icmpLength);
    if (status < 0) continue;
    // On a raw socket a success must come from the host that was asked. Errors skip this test
    // because routers on the way may send them; reply.Address then names the sender.
    if (status == IP_SUCCESS && ch->raw && from.sin_addr.s_addr != destination) continue;

    ICMP_ECHO_REPLY reply{};
    reply.Address = from.sin_addr.s_addr;
    reply.Status = static_cast<ULONG>(status);
    reply.RoundTripTime = static_cast<ULONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    reply.DataSize = status == IP_SUCCESS ? static_cast<WORD>(icmpLength - kHeaderBytes) : 0;
    reply.Options.Ttl = ch->raw ? received[8] : 0;
    std::memcpy(replyBuffer, &reply, sizeof reply);
    // Also the result when an error message answered the request, so callers must read Status to
    // tell success from failure.
    return 1;
  }
}
