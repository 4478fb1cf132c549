// A qmtarvos run for the tests: the real binary on a free loopback port,
// its plain log lines captured, and a protocol client built from the
// shared wire records.
#pragma once

#include "common/protocol.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// A port nobody listens on right now.
uint16_t freeLoopbackPort();

struct ServerRun {
  int pid = -1;
  uint16_t port = 0;
  int outFd = -1;
  std::thread reader;
  std::mutex mutex;
  std::string output;  // everything written to standard output so far
  // The server's XDG_RUNTIME_DIR (its desktop player's socket folder): a
  // fresh folder made by the first start unless set before, removed at the
  // end.
  std::string runtimeDir;

  ~ServerRun();
  // Starts qmtarvos with the arguments (-ip:127.0.0.1, -p:<port> and -new
  // are added) and waits until it accepts connections. False when it did
  // not come up; `output` then tells why.
  bool start(const std::vector<std::string>& args, const std::string& workDir = "");
  bool startOnce(const std::vector<std::string>& args, const std::string& workDir);
  // Ends it as a service manager would (SIGTERM) and returns its exit code
  // (-1 when it had to be killed or crashed).
  int stop();
  // Waits (up to timeoutMs) until the output holds `text`; true when it does.
  bool waitFor(const std::string& text, int timeoutMs = 5000);
  std::string log();
  // Status texts logged so far, in order.
  std::vector<std::string> statuses();
  // Open descriptors of the server process.
  int openDescriptors() const;
  bool running() const;
};

struct Client {
  int fd = -1;
  ~Client();
  bool connect(uint16_t port);
  void close();
  bool sendBytes(const void* p, size_t n);
  bool sendCommand(const CommandBlock& cmd);
  // Receives exactly n bytes (within timeoutMs); false on close or time-out.
  bool receive(void* p, size_t n, int timeoutMs = 10000);
  bool receiveReply(ReplyBlock& reply, int timeoutMs = 10000);
  // True when the server has closed the connection (reads end of stream,
  // or a reset) within timeoutMs, with no data before it.
  bool closedByServer(int timeoutMs = 3000);
};

CommandBlock command(uint32_t code, uint32_t arg0 = 0, uint32_t arg1 = 0, uint32_t arg2 = 0);

struct Entry {
  uint32_t offset;  // from the offsets table
  uint32_t sizeWord, folderLen, index;
  std::string path;
};

// One FINDFILES exchange: the reply and the decoded payload.
struct FindResult {
  bool ok = false;
  ReplyBlock reply{};
  std::vector<Entry> entries;
  std::vector<uint8_t> names;  // the raw names area
};
FindResult findFiles(Client& c, uint32_t searchMode, const std::string& spec,
                     uint32_t maxEntries = kTrackListMaxEntries,
                     uint32_t namesBudget = kTrackNamesLimit, uint32_t baseIndex = 0,
                     uint32_t baseOffset = 0);

// OPENFILE with a name trailer; false when no reply came.
bool openFile(Client& c, const std::string& name, ReplyBlock& reply);
bool readFile(Client& c, uint32_t handle, uint32_t offset, uint32_t count, ReplyBlock& reply,
              std::vector<uint8_t>& data);

}  // namespace harness
