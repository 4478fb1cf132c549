#include "player/net/net_config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/module.h"
#include "platform/net/winsock.h"

namespace {

constexpr size_t kLineBytes = 256;  // lines of up to 255 characters
constexpr size_t kLabelChars = 16;
constexpr size_t kHostChars = 31;

// The port after the first ':', or 0 when there is none (atol stops at the
// first character that is not a digit, such as the label's ';').
long portAfterColon(const char* line, const char** colon) {
  *colon = std::strchr(line, ':');
  return *colon ? std::atol(*colon + 1) : 0;
}

// One line of the file: true when it gave the entry at the table's count.
bool parseServerLine(const char* line, ServerEntry& entry) {
  const unsigned char first = static_cast<unsigned char>(line[0]);
  // Skips empty, indented and '#' lines, and lines that begin with a byte of 0x80 or more, such as
  // a UTF-8 byte order mark.
  if (first <= ' ' || first >= 0x80 || first == '#') return false;
  if (const char* semi = std::strchr(line, ';')) {
    std::strncpy(entry.label, semi + 1, kLabelChars);
    entry.label[kLabelChars] = 0;
  }
  const char* colon = nullptr;
  const long port = portAfterColon(line, &colon);
  if (!colon || port == 0) return false;
  const std::string host(line, static_cast<size_t>(colon - line));
  // A leading digit means a numeric address, so a host name cannot start with one. An empty
  // hostName tells serverTitle to use the address instead.
  if (first >= '0' && first <= '9') {
    const ws::u_long address = ws::inet_addr(host.c_str());
    if (address == INADDR_NONE) return false;
    entry.hostName[0] = 0;
    entry.address = address;
  } else {
    std::strncpy(entry.hostName, host.c_str(), kHostChars);
    entry.hostName[kHostChars] = 0;
    entry.address = 0;
  }
  entry.port = static_cast<uint32_t>(port) & 0xFFFF;
  return true;
}

}  // namespace

bool readNetConfigFile(NetworkArea& net, const char* hostPath) {
  net.serverCount = 0;
  std::memset(net.servers, 0, sizeof net.servers);
  FILE* f = OpenDataStream(hostPath);
  if (!f) return false;
  char line[kLineBytes];
  while (net.serverCount < kMaxServers && std::fgets(line, sizeof line, f)) {
    if (parseServerLine(line, net.servers[net.serverCount])) ++net.serverCount;
  }
  std::fclose(f);
  return true;
}

void readNetConfig(NetworkArea& net) {
  WCHAR program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::string folder;
  for (const WCHAR* c = program; *c; ++c) folder += static_cast<char>(*c & 0xFF);
  const size_t cut = folder.find_last_of("\\/");
  folder = cut == std::string::npos ? "/" : folder.substr(0, cut + 1);
  std::string host;
  if (DevicePathToHost((folder + "qmtarvon.txt").c_str(), host)) {
    readNetConfigFile(net, host.c_str());
  } else {
    net.serverCount = 0;
  }
}
