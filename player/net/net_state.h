// The network client's area of PlayerState: the connection, its error and
// rate, the desktop player's state while remote control plays, the server
// table and the network panel's texts.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"
#include "player/core/core_state.h"
#include "player/decoder/mp3_decoder.h"
#include "player/engine/engine_state.h"
#include "player/library/track_list.h"

// One server of the network configuration file: a host name, or (with an
// empty name) an IPv4 address in network order, a port and a label.
constexpr int kMaxServers = 16;
struct ServerEntry {
  char hostName[32];
  uint32_t address;
  uint32_t port;
  char label[20];
};

// The network panel's cells, in the order the status display fills them.
enum : int { kNetCellMode = 0, kNetCellChunk, kNetCellKBps, kNetCellStatus, kNetCellRemote, kNetCellCount };

// Network client.
struct NetworkArea {
  std::atomic<UINT_PTR> netSocket{~static_cast<UINT_PTR>(0)};  // none
  std::atomic<int32_t> netError{0};
  std::atomic<int32_t> netKBps{0};
  std::atomic<int32_t> serverIndex{0};
  // The desktop player's position and length while remote control plays.
  std::atomic<int32_t> remotePositionSec{0};
  std::atomic<int32_t> remoteLengthSec{0};
  // The desktop player's state from the last REM INFO: 1 playing, 3
  // paused, 0 stopped.
  std::atomic<int32_t> remotePlayStatus{0};
  // Set when a remote track starts: its first poll resets the counters.
  std::atomic<int32_t> firstPoll{0};
  // The server table, filled once at start-up before other threads run.
  ServerEntry servers[kMaxServers] = {};
  int32_t serverCount = 0;
  // The network panel's texts and the values they show (window thread
  // only); a cached value of kNetCellStale is redrawn on the next update.
  WCHAR serverTitle[64] = {};
  WCHAR cellText[kNetCellCount][24] = {};
  int64_t cellShown[kNetCellCount] = {};
  // The window's label drawing, installed by the window code: points cell
  // `slot` at `text` and redraws it. Null: the texts are only kept here.
  void (*showCell)(int slot, const WCHAR* text) = nullptr;
};
constexpr int64_t kNetCellStale = INT64_MIN;

// What the network client works on besides its own area: the settings of
// the connection and the file mask, the open track and its location, the
// track list the server's files join, and the stream fields and volume of a
// desktop track. PlayerState holds one pointing at its own areas.
struct NetContext {
  NetworkArea& net;
  SettingsArea& settings;
  PlayControlArea& control;
  TrackList& trackList;
  TrackCacheArea& cache;
  TrackFormatArea& format;
  Mp3InputState& mp3;
  Mp3Decoder& decoder;
  AudioOutputArea& output;
};
