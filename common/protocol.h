// The wire protocol between the player (qmtarvo) and the desktop server
// (qmtarvos): one TCP connection, fixed-size command blocks from the player,
// each answered (or not) by one fixed-size reply block, with optional
// trailers and payloads. Every number on the wire is a 32-bit little-endian
// word whatever the host's byte order, so the records below are host-order
// structs that cross the wire only through encodeX/decodeX.
//
// The list entries (TrackEntry) are the player's own track-list entry
// format: the server writes them exactly as the player stores them.
//
// Text on the wire. Names the player sends (the OPENFILE and REM PLAY
// trailers, the FINDFILES spec) are UTF-8 bytes, as the desktop's file
// names are. The paths of list entries are UTF-16 units, the player's own
// text, converted by the server from those UTF-8 names; an entry's
// folderLen counts UTF-16 units. Bytes of a desktop name that are not valid
// UTF-8 travel as the units 0xDC80..0xDCFF and the player sends them back
// as the same bytes, so every listed name opens under the spelling it was
// listed by. A trailer holds at most kMaxNameLength bytes, zero included:
// the server lists no name longer than that in UTF-8.
#pragma once

#include "platform/byte_order.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Command codes (CommandBlock::code, echoed in ReplyBlock::code).
enum CommandCode : uint32_t {
  FINDFILES = 4001,
  OPENFILE = 4002,
  CLOSEFILE = 4003,
  READFILE = 4004,
  REM_PLAY = 4101,
  REM_INFO = 4102,
  REM_CTRL = 4103,
  CLOSE = 4666,
};

// REM PLAY's result when the desktop's media player has no sound output to
// play through (ERROR_NOT_READY: the device is not ready).
constexpr uint32_t kRemoteNoAudioOutput = 21;

// Default server port.
constexpr uint32_t kDefaultServerPort = 4001;

// Sizes of the two blocks on the wire.
constexpr size_t kCommandBlockSize = 320;
constexpr size_t kReplyBlockSize = 64;

// The longest name trailer the server keeps: 259 characters and the zero.
constexpr uint32_t kMaxNameLength = 260;

// CommandBlock::spec holds at most 251 characters and a zero.
constexpr size_t kSpecFieldSize = 252;

// searchMode bits (only the low byte is read).
constexpr uint32_t kSearchClientSpec = 1;     // search `spec`, not the server's own
constexpr uint32_t kSearchNoSubfolders = 2;   // with bit 0: stay in the file spec's folder

// The player fills the whole block with zero bytes before setting the fields
// of its command. Field use per command:
//   FINDFILES  arg0 maxEntries, arg1 namesBudget, listFlags, baseIndex,
//              baseOffset, searchMode, spec
//   OPENFILE   arg0 nameLength (trailer bytes, terminating zero included)
//   CLOSEFILE  arg0 handle
//   READFILE   arg0 handle, arg1 offset, arg2 count
//   REM PLAY   arg0 nameLength, arg1 winampVolume (0..255)
//   REM CTRL   arg0 control, arg1 controlValue
//   REM INFO, CLOSE: no arguments
struct CommandBlock {
  uint32_t code;
  uint32_t arg0;
  uint32_t arg1;
  uint32_t arg2;
  uint32_t zero16[2];
  uint32_t listFlags;   // the player's own list flags; the server ignores it
  uint32_t baseIndex;   // entries the player's list already holds
  uint32_t zero32;
  uint32_t baseOffset;  // bytes of the player's names area already in use
  uint32_t zero40[6];
  uint32_t searchMode;
  char spec[kSpecFieldSize];
};

// Sixteen words. Only the words a command defines carry meaning:
//   FINDFILES  result = entry count n, value0 = payload length (4n + names)
//   OPENFILE   result, value0 = handle (0xFFFFFFFF on failure), value1 = size
//   CLOSEFILE  result, value0 = value1 = 0
//   READFILE   result (0, 38 short, or an error), value0 = offset asked for,
//              value1 = data bytes that follow
//   REM PLAY   result (0, or 1 no player window), value0 = track length s,
//              value1 = file size, sampleRateK, bitRate, channelCount
//   REM INFO   result (0, 38 no position, 6 no player), value0 = length s,
//              value1 = position ms, sampleRateK, bitRate, channelCount,
//              playStatus (1 playing, 3 paused, 0 stopped)
//   REM CTRL   result 0
struct ReplyBlock {
  uint32_t code;
  uint32_t result;
  uint32_t value0;
  uint32_t value1;
  uint32_t zero16[2];
  uint32_t sampleRateK;
  uint32_t bitRate;
  uint32_t channelCount;
  uint32_t playStatus;
  uint32_t zero40[6];
};

static_assert(sizeof(CommandBlock) == kCommandBlockSize);
static_assert(offsetof(CommandBlock, arg2) == 12);
static_assert(offsetof(CommandBlock, listFlags) == 24);
static_assert(offsetof(CommandBlock, baseIndex) == 28);
static_assert(offsetof(CommandBlock, baseOffset) == 36);
static_assert(offsetof(CommandBlock, searchMode) == 64);
static_assert(offsetof(CommandBlock, spec) == 68);
static_assert(sizeof(ReplyBlock) == kReplyBlockSize);
static_assert(offsetof(ReplyBlock, sampleRateK) == 24);
static_assert(offsetof(ReplyBlock, playStatus) == 36);

// Remote-control codes carried by REM CTRL.
enum RemoteControl : uint32_t {
  kCtrlJump = 106,       // controlValue = position in ms
  kCtrlVolume = 122,     // controlValue = volume 0..255
  kCtrlPlay = 40045,
  kCtrlPause = 40046,
  kCtrlStop = 40047,
  kCtrlRewind5 = 40144,
  kCtrlForward5 = 40148,
};

// ---------------------------------------------------------------------------
// Track-list entries.
//
// An entry: sizeWord, folderLen (characters of the folder part of path,
// final separator included), index (the entry's identity), then path in
// 16-bit units with a terminating zero unit, fewer than 260 characters, then
// zero bytes to the next multiple of 4. The struct below is the entry with
// the longest path; entries are stored packed at their own trackEntrySize.
struct TrackEntry {
  uint32_t sizeWord;
  uint32_t folderLen;
  uint32_t index;
  WCHAR path[MAX_PATH];
};
static_assert(offsetof(TrackEntry, folderLen) == 4);
static_assert(offsetof(TrackEntry, index) == 8);
static_assert(offsetof(TrackEntry, path) == 12);
static_assert(sizeof(WCHAR) == 2);

// Location bits of sizeWord.
constexpr uint32_t kTrackLocationCard = 0x80000000u;     // storage card
constexpr uint32_t kTrackLocationDesktop = 0xC0000000u;  // file on the server

// Limits of the player's list: entries and bytes of the names area.
constexpr uint32_t kTrackListMaxEntries = 4094;
constexpr uint32_t kTrackNamesLimit = 524032;  // 0x7FF00
// The names area is allocated this much beyond its limit.
constexpr uint32_t kTrackNamesSpare = 256;

// The size word of a file of `sizeLow` bytes (low 32 bits of its size),
// without location bits: bits 16..29 whole megabytes, bits 0..15 the tenths
// digit, of the size plus 104960 bytes (so 0 bytes shows 0.1 MB).
constexpr uint32_t trackSizeWord(uint32_t sizeLow) {
  uint64_t s = static_cast<uint64_t>(sizeLow) + 104960u;
  uint32_t mb = static_cast<uint32_t>(s >> 20) & 0x3FFFu;
  uint32_t tenths = static_cast<uint32_t>(((s & 0xFFFFFu) * 10u) >> 20);
  return (mb << 16) | tenths;
}
static_assert(trackSizeWord(0) == 0x00000001u);
static_assert(trackSizeWord(1048576) == 0x00010001u);
static_assert(trackSizeWord(943718) == 0x00010000u);
static_assert(trackSizeWord(4000000) == 0x00030009u);

// Bytes an entry with a path of `pathChars` characters occupies, alignment
// included: 12 + 2 * (pathChars + 1) rounded up to a multiple of 4.
constexpr uint32_t trackEntrySize(uint32_t pathChars) {
  return (12u + 2u * (pathChars + 1u) + 3u) & ~3u;
}
static_assert(trackEntrySize(1) == 16);
static_assert(trackEntrySize(2) == 20);

// Blocks to and from their wire form. Every word is converted, reserved
// ones included, so a decode followed by an encode gives back the bytes.
void encodeCommand(const CommandBlock& cmd, uint8_t out[kCommandBlockSize]);
void decodeCommand(const uint8_t in[kCommandBlockSize], CommandBlock& cmd);
void encodeReply(const ReplyBlock& reply, uint8_t out[kReplyBlockSize]);
void decodeReply(const uint8_t in[kReplyBlockSize], ReplyBlock& reply);

// Writes one entry in wire (= list) form at `dst`, which must have
// trackEntrySize(path.size()) bytes: the path's UTF-16 units, the zero unit
// and the alignment bytes. Returns the bytes written.
uint32_t writeTrackEntry(uint8_t* dst, uint32_t sizeWord, uint32_t folderLen, uint32_t index,
                         std::u16string_view path);

// Reads the entry at `src` of an area of `avail` bytes. Returns the entry's
// size, or 0 when the area ends before the entry's zero unit (or the path
// reaches 260 units without one), or when folderLen is larger than the
// path. `path` receives the path in UTF-8.
uint32_t readTrackEntry(const uint8_t* src, uint32_t avail, uint32_t& sizeWord,
                        uint32_t& folderLen, uint32_t& index, std::string& path);

// A player's name in its wire form (UTF-8, see above) with its zero, in
// `name`; answers the trailer's length, zero included. A name whose UTF-8
// does not fit is cut at a character's boundary (no server listed it).
uint32_t wireName(const char16_t* name, char* out, size_t outSize);
