// What the in-process server tests share: reading fields off the console
// screen, and the server's network side on a free loopback port with one
// player socket connected to it.
#pragma once

#include "server/connection.h"
#include "server/server_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace fixture {

// `s` without its leading and trailing blanks.
inline std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Starts the network side on 127.0.0.1 and a port of the system's choosing
// (the other settings as the test left them in serverState) and connects a
// player socket to it: the player's descriptor, or -1 with a test failure.
inline int connectLoopbackPlayer() {
  serverState.settings.serverAddress = inet_addr("127.0.0.1");
  serverState.settings.port = 0;
  if (uint32_t rc = startNetwork(); rc != 0) {
    ADD_FAILURE() << "the network side did not start: " << rc;
    return -1;
  }
  ws::sockaddr_in bound{};
  int length = sizeof bound;
  if (ws::getsockname(serverState.connection.listenSocket, reinterpret_cast<ws::sockaddr*>(&bound), &length) != 0) {
    ADD_FAILURE() << "no address for the listening socket";
    return -1;
  }
  int player = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = bound.sin_port;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (player < 0 || connect(player, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ADD_FAILURE() << "the player could not connect";
    if (player >= 0) close(player);
    return -1;
  }
  return player;
}

}  // namespace fixture
