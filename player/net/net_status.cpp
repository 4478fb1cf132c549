#include "player/net/net_status.h"

#include <cstdio>
#include <string>

#include "platform/net/winsock.h"
#include "player/net/net_client.h"

namespace {

constexpr size_t kTitleChars = 63;
constexpr size_t kHostChars = 31;

// The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative
// numbers.
bool shownAsText(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80;
}

// `s` up to its first character that is not plain text, at most `limit`.
std::string plainPrefix(const char* s, size_t limit) {
  std::string out;
  for (; *s && shownAsText(*s) && out.size() < limit; ++s) out += *s;
  return out;
}

std::string serverTitle(const ServerEntry& e) {
  std::string title;
  if (e.hostName[0]) {
    title = plainPrefix(e.hostName, kHostChars);
  } else {
    ws::in_addr a;
    a.s_addr = e.address;
    // inet_ntoa returns a buffer that later calls reuse, so its text is copied into the title at
    // once.
    title = plainPrefix(ws::inet_ntoa(a), kHostChars);
  }
  title.append(":").append(std::to_string(e.port));
  if (e.label[0] >= 0x20 && e.label[0] < 0x7F) title.append(" ").append(plainPrefix(e.label, sizeof e.label));
  return title.substr(0, kTitleChars);
}

void copyWide(WCHAR* to, size_t capacity, const std::string& from) {
  size_t i = 0;
  // Stops one short of capacity, leaving room for the terminator; longer text is cut. Capacity
  // must be at least 1.
  for (; i + 1 < capacity && i < from.size(); ++i) to[i] = static_cast<unsigned char>(from[i]);
  to[i] = 0;
}

void show(NetworkArea& net, int slot, const WCHAR* text) {
  if (net.showCell) net.showCell(slot, text);
}

// Sets one cell when its value changed.
void updateCell(NetworkArea& net, int cell, int slot, int64_t value, const std::string& text) {
  if (net.cellShown[cell] == value) return;
  net.cellShown[cell] = value;
  copyWide(net.cellText[cell], sizeof net.cellText[cell] / sizeof(WCHAR), text);
  show(net, slot, net.cellText[cell]);
}

std::string statusText(int32_t error) {
  if (error == 0) return "OK";
  const char* reason = error == WSAEADDRNOTAVAIL  ? "no network"
                       : error == WSAECONNRESET    ? "conn lost"
                       : error == WSAECONNREFUSED  ? "no server"
                       : error == kWaitingForServer ? "srv busy"
                                                    : "";
  std::string text = std::to_string(static_cast<uint32_t>(error));
  return text.append(":").append(reason);
}

// A transfer rate in KB/s in at most four characters, the width of its
// cell: the number up to 9999, then thousands with "M" and millions with
// "G" (loopback reads reach five digits and more).
std::string rateText(uint32_t kbps) {
  if (kbps < 10000) return std::to_string(kbps);
  if (kbps < 1000000) return std::to_string(kbps / 1000) + "M";
  return std::to_string(kbps / 1000000) + "G";
}

}  // namespace

void showNetStatus(NetworkArea& net, const SettingsArea& settings, bool fullRefresh) {
  if (fullRefresh) {
    for (int64_t& shown : net.cellShown) shown = kNetCellStale;
    if (net.serverCount > 0) {
      const int32_t index = net.serverIndex;
      const ServerEntry& e = net.servers[index >= 0 && index < net.serverCount ? index : 0];
      copyWide(net.serverTitle, sizeof net.serverTitle / sizeof(WCHAR), serverTitle(e));
      show(net, kNetSlotCaption, nullptr);
      show(net, kNetSlotServer, net.serverTitle);
      show(net, kNetSlotHeader, nullptr);
    }
  }
  const int32_t enabled = settings.networkEnabled;
  updateCell(net, kNetCellMode, kNetSlotMode, enabled, enabled == 1 ? "ON " : "OFF");
  const int32_t chunk = settings.netChunkBytes;
  updateCell(net, kNetCellChunk, kNetSlotChunk, chunk, std::to_string(static_cast<uint32_t>(chunk)));
  const int32_t remote = settings.remoteEnabled;
  updateCell(net, kNetCellRemote, kNetSlotRemote, remote, remote == 1 ? "WA" : "--");
  const int32_t rate = net.netKBps;
  updateCell(net, kNetCellKBps, kNetSlotKBps, rate, rateText(static_cast<uint32_t>(rate)));
  const int32_t error = net.netError;
  updateCell(net, kNetCellStatus, kNetSlotStatus, error, statusText(error));
}
