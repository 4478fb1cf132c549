// qmtarvos throughput on loopback: READFILE with 8 KB and 128 KB requests
// against a plain socket pump measured in the same run, and the time of one
// FINDFILES that lists 4094 files. Usage: bench_server [seconds per figure]
#include "common/protocol.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 64 MiB is a whole number of requests at both sizes main uses, 8192 of 8 KB or 512 of 128 KB, so
// a pass over the file ends exactly at its last byte.
constexpr size_t kFileBytes = 64u << 20;
constexpr uint32_t kListedFiles = 4094;

// The bracketed text comes from errno, so it explains a failed system call; for a rejected reply
// only the text in what counts.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_server: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

// The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname reads it
// back and port returns it in host byte order. The caller owns the listening socket.
int listenOn(uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) die("listen");
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// Returns -1 when the connection is refused, which startServer relies on while it polls.
// TCP_NODELAY stops small blocks from waiting for the acknowledgement of earlier ones, which would
// otherwise be counted in the request times.
int connectTo(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return s;
}

// send may take only part of the buffer, so the loop advances by what was taken. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would kill the process.
void sendAll(int s, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = ::send(s, c, n, MSG_NOSIGNAL);
    if (k <= 0) die("send");
    c += k;
    n -= static_cast<size_t>(k);
  }
}

// A recv of 0 means the peer closed while bytes were still due, so it counts as a failure. With n
// of 0 the socket is not touched, which suits an empty payload.
void receiveAll(int s, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t k = ::recv(s, c, n, 0);
    if (k <= 0) die("receive");
    c += k;
    n -= static_cast<size_t>(k);
  }
}

void sendCommand(int s, const CommandBlock& cmd) {
  uint8_t wire[kCommandBlockSize];
  encodeCommand(cmd, wire);
  sendAll(s, wire, sizeof wire);
}

// Reads only the fixed-size block. The caller must then take the payload off the stream before the
// next command: value0 bytes after FINDFILES, value1 bytes after READFILE.
ReplyBlock receiveReply(int s) {
  uint8_t wire[kReplyBlockSize];
  receiveAll(s, wire, sizeof wire);
  ReplyBlock r;
  decodeReply(wire, r);
  return r;
}

// Raw TCP: one thread sends `chunk`-byte blocks from memory, this one
// receives them, for about `seconds`. MB/s.
double rawPump(size_t chunk, double seconds) {
  uint16_t port;
  // The socket listens before the thread exists, so the connect below can complete from the
  // backlog even if accept has not run yet.
  int l = listenOn(port);
  std::thread sender([&] {
    int s = ::accept(l, nullptr, nullptr);
    std::vector<char> block(chunk, 'x');
    while (::send(s, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
    ::close(s);
  });
  int c = connectTo(port);
  std::vector<char> buf(chunk);
  size_t total = 0;
  const auto t0 = Clock::now();
  double elapsed = 0;
  // The clock is read after each whole block, so the overshoot past the limit is in both total and
  // elapsed and does not skew the rate.
  while (elapsed < seconds) {
    receiveAll(c, buf.data(), chunk);
    total += chunk;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  ::close(c);
  // Closing c first makes the sender's send fail and ends its loop; joining before that would wait
  // forever on full socket buffers.
  sender.join();
  ::close(l);
  return static_cast<double>(total) / elapsed / 1e6;
}

struct Server {
  pid_t pid = -1;
  uint16_t port = 0;
};

Server startServer(const std::string& exe, const std::string& spec) {
  uint16_t port;
  ::close(listenOn(port));
  Server srv;
  srv.port = port;
  srv.pid = ::fork();
  if (srv.pid == 0) {
    // Only input and output go to /dev/null, so the server's error messages still reach the
    // terminal. execl returns only on failure, and _exit then skips the exit handlers and buffered
    // output copied from the parent.
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, 0);
    ::dup2(devNull, 1);
    std::string a1 = "-spec:" + spec, a2 = "-ip:127.0.0.1", a3 = "-p:" + std::to_string(port);
    ::execl(exe.c_str(), exe.c_str(), a1.c_str(), a2.c_str(), a3.c_str(), "-pr:0", "-new",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // 500 tries 10 ms apart give the server about five seconds to begin accepting.
  for (int i = 0; i < 500; ++i) {
    int c = connectTo(port);
    if (c >= 0) {
      // A connection that sends nothing is dropped after 200 ms; wait for that.
      char b;
      ::recv(c, &b, 1, 0);
      ::close(c);
      return srv;
    }
    ::usleep(10000);
  }
  die("qmtarvos did not start");
}

void stopServer(Server& srv) {
  ::kill(srv.pid, SIGTERM);
  ::waitpid(srv.pid, nullptr, 0);
}

// Lists the folder, then opens the data file on the same connection, the order bareRate also uses.
// The caller gets the open socket and the file handle.
int openSession(const Server& srv, const std::string& dir, uint32_t& handle) {
  int c = connectTo(srv.port);
  CommandBlock find{};
  find.code = FINDFILES;
  find.arg0 = kTrackListMaxEntries;
  find.arg1 = kTrackNamesLimit;
  find.searchMode = 3;
  std::snprintf(find.spec, sizeof find.spec, "%s/big/*.mp3", dir.c_str());
  sendCommand(c, find);
  ReplyBlock r = receiveReply(c);
  std::vector<uint8_t> payload(r.value0);
  receiveAll(c, payload.data(), payload.size());
  const std::string name = dir + "/big/data.mp3";
  CommandBlock open{};
  open.code = OPENFILE;
  // The length includes the terminating zero: "/tmp/x/big/data.mp3" has 19 characters, so arg0 is
  // 20 and 20 bytes follow the command.
  open.arg0 = static_cast<uint32_t>(name.size() + 1);
  sendCommand(c, open);
  sendAll(c, name.c_str(), name.size() + 1);
  r = receiveReply(c);
  if (r.result != 0) die("OPENFILE failed");
  handle = r.value0;
  return c;
}

// READFILE over the file again and again in `chunk` requests. MB/s.
double readFileRate(const Server& srv, const std::string& dir, uint32_t chunk, double seconds) {
  uint32_t handle;
  int c = openSession(srv, dir, handle);
  std::vector<uint8_t> buf(chunk);
  size_t total = 0;
  uint32_t offset = 0;
  const auto t0 = Clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    // With 128 KB requests the last one starts at 66977792 and ends exactly at 67108864, so it is
    // still sent; the next would pass the end and starts again at 0.
    if (offset + chunk > kFileBytes) offset = 0;
    CommandBlock rd{};
    rd.code = READFILE;
    rd.arg0 = handle;
    rd.arg1 = offset;
    rd.arg2 = chunk;
    sendCommand(c, rd);
    ReplyBlock r = receiveReply(c);
    // A short read must stop here, since receiveAll below would wait for bytes that never come.
    if (r.result != 0 || r.value1 != chunk) die("READFILE failed");
    receiveAll(c, buf.data(), chunk);
    total += chunk;
    offset += chunk;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  ::close(c);
  return static_cast<double>(total) / elapsed / 1e6;
}

// One FINDFILES over the folder of 4094 files, in milliseconds (best of 5).
double findFilesMs(const Server& srv, const std::string& dir, uint32_t& listed) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    int c = connectTo(srv.port);
    CommandBlock find{};
    find.code = FINDFILES;
    find.arg0 = kTrackListMaxEntries;
    find.arg1 = kTrackNamesLimit;
    find.searchMode = 1;
    std::snprintf(find.spec, sizeof find.spec, "%s/many/*.mp3", dir.c_str());
    // The connection is made before the clock starts; the figure covers the command, the reply and
    // the whole list.
    const auto t0 = Clock::now();
    sendCommand(c, find);
    ReplyBlock r = receiveReply(c);
    std::vector<uint8_t> payload(r.value0);
    receiveAll(c, payload.data(), payload.size());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    listed = r.result;
    if (ms < best) best = ms;
    ::close(c);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  // The server is looked for beside this program, since execl does not search PATH.
  const std::string exe = (fs::path(argv[0]).parent_path() / "qmtarvos").string();
  char tmpl[] = "/tmp/tarvo-bench-server-XXXXXX";
  if (!::mkdtemp(tmpl)) die("scratch folder");
  const std::string dir = tmpl;
  fs::create_directories(dir + "/big");
  fs::create_directories(dir + "/many");
  {
    std::vector<char> data(kFileBytes);
    // The fixed seed gives the same file contents on every run.
    std::mt19937 rng(7);
    for (size_t i = 0; i < data.size(); i += 4) {
      uint32_t v = rng();
      std::memcpy(&data[i], &v, 4);
    }
    std::ofstream(dir + "/big/data.mp3", std::ios::binary).write(data.data(), data.size());
  }
  for (uint32_t i = 0; i < kListedFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/many/track%04u.mp3", i);
    std::ofstream(dir + name).put('x');
  }
  const std::string spec = dir + "/qmtarvos.txt";
  // The players' specs below must lie in folders the server serves.
  std::ofstream(spec) << dir << "/big/*.mp3\n" << dir << "/many/*.mp3\n";

  Server srv = startServer(exe, spec);
  std::printf("qmtarvos READFILE on loopback, %.1f s per figure\n", seconds);
  for (uint32_t chunk : {8192u, 131072u}) {
    const double raw = rawPump(chunk, seconds);
    const double served = readFileRate(srv, dir, chunk, seconds);
    std::printf("  %3u KB requests: READFILE %8.1f MB/s, raw TCP %8.1f MB/s, ratio %.2f\n",
                chunk / 1024, served, raw, served / raw);
  }
  uint32_t listed = 0;
  const double ms = findFilesMs(srv, dir, listed);
  std::printf("  FINDFILES of %u files: %.1f ms (best of 5)\n", listed, ms);
  // This waits for the server to exit, so the folder is removed only once nothing is serving it.
  stopServer(srv);
  fs::remove_all(dir);
  return 0;
}
