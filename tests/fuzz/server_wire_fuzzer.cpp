// Arbitrary bytes through the wire records, the server's command-line
// reader and the text sanitiser: a command block and a reply block decode
// and encode back to the same bytes, list entries are read without running
// past their area, any argument list parses without harm, a stored
// accept-from prefix is always one that can match, and sanitised text holds
// no control character and comes through a second pass unchanged.
#include "common/protocol.h"
#include "platform/kernel/wstr.h"
#include "platform/console/console.h"
#include "server/startup.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kCommandBlockSize) {
    CommandBlock cmd;
    decodeCommand(data, cmd);
    uint8_t again[kCommandBlockSize];
    encodeCommand(cmd, again);
    if (std::memcmp(data, again, kCommandBlockSize) != 0) __builtin_trap();
  }
  if (size >= kReplyBlockSize) {
    ReplyBlock reply;
    decodeReply(data, reply);
    uint8_t again[kReplyBlockSize];
    encodeReply(reply, again);
    if (std::memcmp(data, again, kReplyBlockSize) != 0) __builtin_trap();
  }

  // The bytes as a names area, walked entry by entry as a player would.
  std::vector<uint8_t> area(data, data + size);  // exactly `size` bytes: ASan sees overruns
  uint32_t at = 0;
  while (at < area.size()) {
    uint32_t sizeWord, folderLen, index;
    std::string path;
    const uint32_t n = readTrackEntry(area.data() + at, static_cast<uint32_t>(area.size() - at),
                                      sizeWord, folderLen, index, path);
    if (n == 0) break;
    // The UTF-8 form never has more units than the entry held.
    const std::u16string units = Utf8ToUtf16(path);
    if (n % 4 != 0 || trackEntrySize(static_cast<uint32_t>(units.size())) > n) __builtin_trap();
    std::vector<uint8_t> rewritten(trackEntrySize(static_cast<uint32_t>(units.size())));
    writeTrackEntry(rewritten.data(), sizeWord, folderLen, index, units);
    at += n;
  }

  // The bytes as a command line, one argument per line.
  std::vector<std::string> args{"qmtarvos"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == '\n') {
      args.push_back(current);
      current.clear();
    } else if (data[i] != 0) {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  ServerSettings settings;
  std::string bad;
  parseCommandLine(static_cast<int>(argv.size()), argv.data(), settings, bad);
  if (settings.width < kMinConsoleWidth || settings.width > kMaxConsoleWidth) __builtin_trap();
  if (settings.height < kMinConsoleHeight) __builtin_trap();
  if (settings.acceptFromSet &&
      (settings.acceptFrom.size() > kMaxAcceptFromChars + 1 || settings.acceptFrom.back() != '.'))
    __builtin_trap();
  if (settings.acceptFromSet && !isAcceptFromPrefix(settings.acceptFrom)) __builtin_trap();
  isLaunchingInstance(static_cast<int>(argv.size()), argv.data());

  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const std::string safe = consoleSafeText(text.c_str());
  for (unsigned char c : safe)
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  if (safe.find("\xC2\x9B") != std::string::npos || consoleSafeText(safe.c_str()) != safe) __builtin_trap();
  return 0;
}
