#include "server/remote.h"

#include "platform/desktop/desktop_player.h"
#include "platform/kernel/errors.h"
#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "server/connection.h"
#include "server/console_display.h"
#include "server/server_state.h"

namespace {

constexpr DWORD kPlayerIdleWaitMs = 7000;
constexpr uint32_t kResultNoPlayer = 1;
constexpr uint32_t kResultNoPosition = 38;
constexpr uint32_t kResultNoWindow = 6;
constexpr uint32_t kResultNotListed = 5;  // access denied
constexpr uint32_t kNone = 0xFFFFFFFFu;   // -1 on the wire
// What mpv says of a file it gave up on for want of a sound device.
constexpr const char* kMpvNoAudioOutput = "audio output initialization failed";

ReplyBlock& reply() { return serverState.connection.reply; }

uint32_t ask(HWND player, WPARAM which, LPARAM query) {
  return static_cast<uint32_t>(desk::SendMessageA(player, WM_USER, which, query));
}

// The format words of REM PLAY and REM INFO.
void setFormat(HWND player) {
  reply().sampleRateK = player ? ask(player, 0, 126) : 0;
  reply().bitRate = player ? ask(player, 1, 126) : 0;
  reply().channelCount = player ? ask(player, 2, 126) : 0;
}

}  // namespace

uint32_t answerRemotePlay(const CommandBlock& command) {
  ConnectionState& c = serverState.connection;
  showStatus("REM PLAY RECV");
  uint32_t rc = receiveName(command.arg0);
  if (rc != 0) return rc;

  reply().code = command.code;
  // Only what FINDFILES offered may be played, as for OPENFILE, and only
  // while the name still leads to that regular file (not a folder named
  // *.mp3, not a pipe or another file put in its place). A listed file that
  // has gone is still handed to the player, which then reports nothing to
  // play, as a size of 0 tells the player too.
  HANDLE file;
  uint32_t size = 0;
  const uint32_t opened = openListedFile(c.listed, c.name, &file, &size);
  if (opened == 0) CloseHandle(file);
  if (opened == ERROR_ACCESS_DENIED) {
    reply().result = kResultNotListed;
    showStatus("REM PLAY SEND");
    rc = sendReply();
    return rc != 0 ? rc : kResultNotListed;
  }

  // The 7 seconds cover the whole start: a player that took its time to
  // refuse the file leaves the rest for the new one.
  const DWORD began = GetTickCount();
  rc = desk::startDesktopPlayer(serverState.settings.winampPath, c.name);
  if (rc != 0) return rc;
  const DWORD spent = GetTickCount() - began;
  rc = desk::waitForDesktopPlayerIdle(spent < kPlayerIdleWaitMs ? kPlayerIdleWaitMs - spent : 0);
  if (rc != 0) return rc;

  HWND player = desk::FindWindowA(desk::kWinampClass, nullptr);
  if (player && desk::desktopPlayerFileError() == kMpvNoAudioOutput) {
    reply().result = kRemoteNoAudioOutput;
    reply().value0 = 0;
  } else if (player) {
    desk::SendMessageA(player, WM_USER, command.arg1, 122);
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
  HWND player = desk::FindWindowA(desk::kWinampClass, nullptr);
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
  HWND player = desk::FindWindowA(desk::kWinampClass, nullptr);
  if (player) {
    switch (command.arg0) {
      case kCtrlJump:
      case kCtrlVolume: desk::SendMessageA(player, WM_USER, command.arg1, command.arg0); break;
      case kCtrlPlay:
      case kCtrlPause:
      case kCtrlStop:
      case kCtrlRewind5:
      case kCtrlForward5: desk::SendMessageA(player, WM_COMMAND, command.arg0, 0); break;
    }
  }
  reply().code = command.code;
  reply().result = 0;
  showStatus("REM CTRL SEND");
  return sendReply();
}
