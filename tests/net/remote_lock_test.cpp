// The remote commands from two threads at once, as the window thread (the
// transport buttons) and the play control thread (the polls) send them:
// each exchange stays whole, so every reply answers its own command.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/protocol.h"
#include "player/core/player_state.h"
#include "player/net/net_client.h"
#include "platform/kernel/memory.h"

namespace {

bool receiveExactly(int s, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(s, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A server that answers every block with a reply of the block's code and
// its first argument echoed in value0, sent in two pieces so that a reply
// read by the wrong thread would show.
void answerEverything(int listener) {
  int s = ::accept(listener, nullptr, nullptr);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t block[kCommandBlockSize];
  while (receiveExactly(s, block, sizeof block)) {
    CommandBlock cmd;
    decodeCommand(block, cmd);
    if (cmd.code == CLOSE) break;
    ReplyBlock reply{};
    reply.code = cmd.code;
    reply.value0 = cmd.arg0;
    reply.value1 = 1234;
    reply.playStatus = 1;
    uint8_t wire[kReplyBlockSize];
    encodeReply(reply, wire);
    ::send(s, wire, 20, MSG_NOSIGNAL);
    ::usleep(50);
    ::send(s, wire + 20, sizeof wire - 20, MSG_NOSIGNAL);
  }
  ::close(s);
}

TEST(RemoteLock, CommandsFromTwoThreadsEachGetTheirOwnReply) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(listener, 1));
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread server(answerEverything, listener);

  PlayerState& p = thePlayer();
  NetAttach(p.netContext);
  p.net.servers[0] = ServerEntry{};
  p.net.servers[0].address = a.sin_addr.s_addr;
  p.net.servers[0].port = ntohs(a.sin_port);
  p.net.serverCount = 1;
  p.settings.netChunkBytes = 1024;
  TrackList& list = p.list.trackList;
  list.names = static_cast<uint8_t*>(LocalAlloc(0, kTrackNamesLimit + kTrackNamesSpare));
  list.offsets = static_cast<uint32_t*>(LocalAlloc(0, kTrackListMaxEntries * 4));
  ASSERT_EQ(0u, netConnect());

  std::atomic<int> wrong{0};
  std::thread poller([&] {
    for (int i = 0; i < 300; ++i) {
      uint32_t position = 0, length = 0;
      if (remoteInfo(&position, &length) != 0 || position != 1234) ++wrong;
    }
  });
  for (int i = 0; i < 300; ++i)
    if (remoteControl(kCtrlVolume, static_cast<uint32_t>(i % 64)) != 0) ++wrong;
  poller.join();
  EXPECT_EQ(0, wrong.load());

  netDisconnect();
  server.join();
  ::close(listener);
  LocalFree(list.names);
  LocalFree(list.offsets);
  list.names = nullptr;
  list.offsets = nullptr;
}

}  // namespace
