#include "server/remote.h"

#include "platform/desktop/desktop_player.h"
#include "server/connection.h"
#include "server/console_display.h"
#include "server/server_state.h"

#include <sys/stat.h>

namespace {

constexpr DWORD kPlayerIdleWaitMs = 7000;
constexpr uint32_t kResultNoPlayer = 1;
constexpr uint32_t kResultNoPosition = 38;
constexpr uint32_t kResultNoWindow = 6;
constexpr uint32_t kResultNotListed = 5;  // access denied
constexpr uint32_t kNone = 0xFFFFFFFFu;   // -1 on the wire

ReplyBlock& reply() { return serverState.connection.reply; }

uint32_t ask(HWND player, WPARAM which, LPARAM query) {
  return static_cast<uint32_t>(SendMessageA(player, WM_USER, which, query));
}

// The format words of REM PLAY and REM INFO.
void setFormat(HWND player) {
  reply().sampleRateK = player ? ask(player, 0, 126) : 0;
  reply().bitRate = player ? ask(player, 1, 126) : 0;
  reply().channelCount = player ? ask(player, 2, 126) : 0;
}

// Size (low 32 bits) of the named file; 0 when it cannot be read.
uint32_t fileSize(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
}

}  // namespace

uint32_t answerRemotePlay(const CommandBlock& command) {
  ConnectionState& c = serverState.connection;
  showStatus("REM PLAY RECV");
  uint32_t rc = receiveName(command.arg0);
  if (rc != 0) return rc;

  reply().code = command.code;
  if (!isListedName(c, c.name)) {
    // Only what FINDFILES offered may be played, as for OPENFILE.
    reply().result = kResultNotListed;
    reply().value0 = reply().value1 = 0;
    setFormat(nullptr);
    showStatus("REM PLAY SEND");
    rc = sendReply();
    return rc != 0 ? rc : kResultNotListed;
  }

  uint32_t size = fileSize(c.name);
  rc = startDesktopPlayer(serverState.settings.winampPath, c.name);
  if (rc != 0) return rc;
  rc = waitForDesktopPlayerIdle(kPlayerIdleWaitMs);
  if (rc != 0) return rc;

  HWND player = FindWindowA(kWinampClass, nullptr);
  if (player) {
    SendMessageA(player, WM_USER, command.arg1, 122);
    reply().result = 0;
    reply().value0 = ask(player, 1, 105);
  } else {
    reply().result = kResultNoPlayer;
    reply().value0 = 0;
  }
  reply().value1 = size;
  setFormat(player);

  showStatus("REM PLAY SEND");
  rc = sendReply();
  if (rc != 0) return rc;
  if (reply().result != 0) return reply().result;
  noteServedFile(c.name, size);
  return 0;
}

uint32_t answerRemoteInfo(const CommandBlock& command) {
  showStatus("REM INFO RECV");
  HWND player = FindWindowA(kWinampClass, nullptr);
  reply().code = command.code;
  if (player) {
    reply().playStatus = ask(player, 0, 104);
    reply().value0 = ask(player, 1, 105);
    reply().value1 = ask(player, 0, 105);
    reply().result = reply().value1 == kNone ? kResultNoPosition : 0;
  } else {
    reply().result = kResultNoWindow;
    reply().value0 = reply().value1 = kNone;
    reply().playStatus = 0;
  }
  setFormat(player);
  showStatus("REM STAT SEND");
  return sendReply();
}

uint32_t answerRemoteControl(const CommandBlock& command) {
  showStatus("REM CTRL RECV");
  HWND player = FindWindowA(kWinampClass, nullptr);
  if (player) {
    switch (command.arg0) {
      case kCtrlJump:
      case kCtrlVolume: SendMessageA(player, WM_USER, command.arg1, command.arg0); break;
      case kCtrlPlay:
      case kCtrlPause:
      case kCtrlStop:
      case kCtrlRewind5:
      case kCtrlForward5: SendMessageA(player, WM_COMMAND, command.arg0, 0); break;
    }
  }
  reply().code = command.code;
  reply().result = 0;
  showStatus("REM CTRL SEND");
  return sendReply();
}
