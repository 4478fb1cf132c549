// The server's process-wide state: the settings from the command line and
// the spec file, the connection and its buffers, and the counters the
// console shows. One thread reads and writes all of it.
#pragma once

#include "common/protocol.h"
#include "common/transfer.h"
#include "server/listed_files.h"
#include "platform/net/winsock.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <set>
#include <utility>
#include <vector>

// Recursion setting of the server's own searches.
enum RecurseMode : uint32_t {
  kRecurseDefault = 0,  // recurse
  kRecurseNo = 1,       // -nr (command line or spec file)
  kRecurseForced = 2,   // -yr (command line only; beats a -nr line)
};

// Process priority classes (-pr: 0, 1, 2).
enum PriorityClass : uint32_t {
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHigh = 2,
};

constexpr uint32_t kMinConsoleWidth = 64;
constexpr uint32_t kMaxConsoleWidth = 148;
constexpr uint32_t kMinConsoleHeight = 8;
constexpr uint32_t kDefaultConsoleWidth = 80;
constexpr uint32_t kDefaultConsoleHeight = 43;
constexpr size_t kMaxAcceptFromChars = 16;  // before the final "."
constexpr size_t kMaxSpecs = 4096;
constexpr size_t kSpecAreaBytes = 1u << 20;
constexpr const char* kSpecFileName = "qmtarvos.txt";

// Version shown in the banner and the console title.
constexpr uint32_t kVersion[4] = {2, 0, 8, 12};

struct ServerSettings {
  uint32_t port = kDefaultServerPort;
  uint32_t serverAddress = INADDR_NONE;  // network order; INADDR_NONE: the host's first
  std::string acceptFrom;                // stored with its final "."; empty: accept all
  int32_t aliveLimit = -1;               // allowed consecutive echo failures; -1 off
  uint32_t width = kDefaultConsoleWidth;
  uint32_t height = kDefaultConsoleHeight;
  uint32_t recursion = kRecurseDefault;
  uint32_t priorityClass = kPriorityHigh;
  std::string specFile;    // -spec: path; empty: program folder + qmtarvos.txt
  std::string winampPath;  // -exe: the desktop player program; empty: the default one
  std::string fileSpec;    // bare argument; empty: none
  std::string badSpecLine; // a spec-file option line whose value cannot be used

  // Which settings the command line set (the spec file leaves those alone).
  bool portSet = false;
  bool prioritySet = false;
  bool widthSet = false;
  bool heightSet = false;
  bool acceptFromSet = false;
};

// The spec list read from the spec file: zero-terminated specs packed one
// after the other, in file order; specStart[i] is where spec i begins.
struct SpecList {
  std::vector<char> text;
  std::vector<uint32_t> specStart;
  size_t count() const { return specStart.size(); }
  const char* spec(size_t i) const { return text.data() + specStart[i]; }
};

// State of one FINDFILES, reset by every command.
struct SearchState {
  uint32_t flags = 0;  // kSearchFlagNoSubfolders, kSearchFlagFull, kSearchFlagStopped
  uint32_t count = 0;  // entries stored
  // The names area (at most namesBudget + 256 bytes) and the offsets table
  // (at most maxEntries words) grow with the entries.
  std::vector<uint8_t> names;
  uint32_t used = 0;  // bytes of the names area in use
  std::vector<uint32_t> offsets;
  uint32_t baseIndex = 0, baseOffset = 0, maxEntries = 0, namesBudget = 0;
  // Folders (device, inode) the walk of the current spec has entered, and
  // folders entered by the whole command.
  std::set<std::pair<uint64_t, uint64_t>> visited;
  uint32_t foldersVisited = 0;
};
constexpr uint32_t kSearchFlagNoSubfolders = 1;
constexpr uint32_t kSearchFlagFull = 2;
// The walk ended early: its folder budget ran out or the server is stopping.
constexpr uint32_t kSearchFlagStopped = 4;
// Most folders one FINDFILES enters, whatever its specs: a client's mask on
// a tree without end (a folder of links to itself, /sys) ends here.
constexpr uint32_t kMaxSearchFolders = 20000;

struct ConnectionState {
  ws::SOCKET listenSocket = INVALID_SOCKET;
  ws::SOCKET clientSocket = INVALID_SOCKET;  // INVALID_SOCKET: no player connected
  ws::sockaddr_in clientAddress{};           // all zero while no player is connected
  bool justAccepted = false;  // until the first complete command block
  bool readyShown = false;    // "READY" shown for the current idle spell

  CommandBlock command{};
  // The current command block with its trailer, and the current reply with
  // its payload, must each be done by these.
  Deadline commandDeadline{};
  Deadline replyDeadline{};
  // The reply being built; cleared before every command.
  ReplyBlock reply{};
  char name[kMaxNameLength] = {};  // name trailer of OPENFILE and REM PLAY

  // Host identity: the header shows it once start-up got as far as the name
  // lookup (haveHost).
  char hostName[256] = {};
  bool haveHost = false;
  uint32_t bindAddress = 0;  // network order

  // The files FINDFILES listed on this connection: OPENFILE and REM PLAY
  // serve only these. Emptied whenever the connection ends.
  ListedFiles listed;

  // Files OPENFILE opened on this connection; the handle a player gets is
  // the slot number + 1, so READFILE and CLOSEFILE reach only these. Files
  // still open when the connection ends are closed then.
  std::vector<HANDLE> openFiles;
};
constexpr size_t kMaxOpenFiles = 16;

struct ServerCounters {
  uint32_t filesFound = 0;
  uint64_t bytesFound = 0;
  uint32_t filesServed = 0;
  uint64_t bytesServed = 0;
  uint32_t currentFileSize = 0;
  uint32_t currentFilePosition = 0;
  uint32_t closeErrors = 0;
  uint32_t lastCloseError = 0;
};

struct ServerState {
  ServerSettings settings;
  SpecList specs;
  std::string programFolder;  // up to and including the last "/", "\" or ":"
  // Console handles taken at start-up (standard input and output).
  HANDLE consoleIn = nullptr;
  HANDLE consoleOut = nullptr;
  ConnectionState connection;
  SearchState search;
  ServerCounters counters;
};

extern ServerState serverState;
