// The MPRIS2 objects on the session bus, served by sd-bus on the bus
// thread. Reports come from the player's atomic fields and, for the track,
// from the window thread (player_link.h); requests go to the window
// thread. The thread looks at the player four times a second and signals
// what changed.

#include "player/mpris/mpris.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/wstr.h"
#include "player/engine/engine_state.h"
#include "player/mpris/player_link.h"
#include "player/mpris/track_tags.h"
#include "player/ui/transport.h"

namespace {

// Both interfaces are registered on this one path, and each signal sent below names it together
// with the player interface, so these strings must agree with what the two tables are registered
// under.
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kBusName = "org.mpris.MediaPlayer2.tarvo";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// The longest sleep between two looks, in the microseconds sd_bus_wait takes; bus traffic ends the
// sleep sooner.
constexpr uint64_t kLookMicros = 250000;

// The order the interface's loop status and shuffle ask for.
int32_t orderOf(bool repeat, bool shuffle) {
  // The two flags together pick one of four orders, so a caller that changes one flag must pass
  // the other as it stands. For example, "Playlist" asked for while shuffle is on gives
  // kPlayRandomRepeat.
  return shuffle ? (repeat ? kPlayRandomRepeat : kPlayRandom) : (repeat ? kPlayStep : kPlaySequence);
}

// The current order's row, whose loopStatus and shuffle the interface shows.
const PlayOrder& orderLook(const MprisContext& p) { return PlayOrderOf(p.settings.playMode); }

const char* playbackStatus(const MprisContext& p) {
  const PlayControlArea& c = p.control;
  // playing is tested first, so a pause flag that is still set while nothing plays reads as
  // "Stopped".
  if (c.playing == 0) return "Stopped";
  return c.paused != 0 ? "Paused" : "Playing";
}

// The level is capped at 63 and scaled to 0.0 to 1.0, the inverse of the rounding in setVolume. A
// client that sets 0.5 gets step 32 and reads back 32/63, about 0.508.
double volume(const MprisContext& p) { return std::min<uint32_t>(p.output.volume, 63) / 63.0; }

// The played position of the track in microseconds, in the loops' units:
// MP3 frames (1152 samples, 576 below 32 kHz), WAV bytes.
int64_t positionMicros(const MprisContext& s) {
  if (s.control.playing == 0) return 0;
  const TrackFormatArea& f = s.format;
  // Widened to 64 bits because it is multiplied by a million before the division, which keeps the
  // fraction of a second. In WAV mode 88200 bytes at 176400 bytes per second give 500000.
  const int64_t played = f.playedPos;
  if (s.settings.mediaMode == kModeWav) {
    const int64_t rate = f.wavBytesPerSecond;
    return rate != 0 ? played * 1000000 / rate : 0;
  }
  const int64_t rate = f.sampleRate;
  // Without a sample rate there is no time scale, so the position reads 0 instead of dividing by
  // zero.
  if (rate == 0) return 0;
  const int64_t samplesPerFrame = rate >= 32000 ? 1152 : 576;
  // For example, 100 frames at 44100 Hz are 115200 samples, which gives 2612244 microseconds.
  return played * samplesPerFrame * 1000000 / rate;
}

// The current track and what is shown of it; the bus thread's own.
struct TrackView {
  // False until the window thread has answered once. Without it a first answer of "no track" would
  // equal the defaults below and count as already seen.
  bool known = false;
  int32_t entry = -1;
  std::u16string path;
  // Refreshed by every answered look, even when the track itself stayed the same.
  uint32_t trackCount = 0;
  std::string trackId = kNoTrack;
  TrackTags tags;
};

// Created and freed on the window thread and used by the bus thread in between. sd-bus hands its
// address to the table callbacks as their user data.
struct Bus {
  const MprisContext* player = nullptr;
  sd_bus* bus = nullptr;
  sd_bus_slot* rootSlot = nullptr;
  sd_bus_slot* playerSlot = nullptr;
  std::thread thread;
  // Atomic because the window thread sets it while the bus thread's loop reads it.
  std::atomic<bool> stop{false};
  // Bus thread only: the track shown and what was last signalled.
  TrackView track;
  // -2 is neither a list index nor the -1 of "no track", so the first look signals Metadata in
  // either case.
  int32_t shownEntry = -2;  // the track last signalled
  std::u16string shownPath;
  std::string status;
  std::string loopStatus;
  bool shuffle = false;
  // Outside the range volume() returns, so the first look signals Volume.
  double volume = -1;
  bool canPlay = false;
  // With positionTime this forms a reference point: the position seen and the moment it was seen.
  // signalChanges works out from the pair where steady playing should be by now.
  int64_t position = 0;
  std::chrono::steady_clock::time_point positionTime;
};

// Set and cleared by StartMpris and StopMpris on the window thread; the bus thread gets its own
// pointer as an argument.
Bus* theBus = nullptr;

// The track of the window thread's answer, its tags read again only when
// it changed.
void lookAtTrack(Bus& b) {
  TrackSnapshot now;
  // With the link window gone the last view stays as it is, so callers still have something to
  // report.
  if (!QueryTrack(now)) return;
  TrackView& t = b.track;
  t.trackCount = now.trackCount;
  // Both index and path are compared, because after a change of the list the same index can stand
  // for another file.
  if (t.known && now.entry == t.entry && now.path == t.path) return;
  t.known = true;
  t.entry = now.entry;
  t.path = now.path;
  // Emptied first, so that a track with fewer tags, or none, does not keep values of the previous
  // one.
  t.tags = TrackTags{};
  if (now.entry < 0) {
    t.trackId = kNoTrack;
    return;
  }
  // The id is built from the list index, so entry 3 becomes "/org/tarvo/track/3". onSetPosition
  // compares a client's id with this text.
  t.trackId = "/org/tarvo/track/" + std::to_string(now.entry);
  std::string host;
  if (now.location != 2 && DevicePathToHost(now.path.c_str(), host)) {
    t.tags = ReadTrackTags(host);
  } else {
    // A desktop file: its name is all there is.
    const std::string name = Utf16ToUtf8(now.path);
    // Either separator ends the folder part, so "\Music\a.mp3" gives the title "a.mp3", extension
    // included.
    const size_t cut = name.find_last_of("/\\");
    t.tags.title = cut == std::string::npos ? name : name.substr(cut + 1);
  }
}

int replyEmpty(sd_bus_message* m) { return sd_bus_reply_method_return(m, ""); }

// A request the window thread carries out; an error when the player's
// window is gone.
int request(sd_bus_message* m, sd_bus_error* error, LinkRequest r, int64_t value = 0) {
  // SendLinkRequest waits for the window thread, so the reply to the client goes out after the
  // request has been handled there.
  if (!SendLinkRequest(r, value)) return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "the player is closing");
  return replyEmpty(m);
}

// Answered without doing anything, in line with CanRaise being false in the root table.
int onRaise(sd_bus_message* m, void*, sd_bus_error*) { return replyEmpty(m); }
// The window thread posts the close message to itself instead of sending it, so this call returns
// and is answered before the window closes.
int onQuit(sd_bus_message* m, void*, sd_bus_error* e) { return request(m, e, LinkRequest::Quit); }
// A transport button, carried out as the media keys are.
int transport(sd_bus_message* m, sd_bus_error* error, TransportRequest r) {
  if (!PostTransportRequest(r)) return sd_bus_error_set_const(error, SD_BUS_ERROR_FAILED, "the player is closing");
  return replyEmpty(m);
}

int onNext(sd_bus_message* m, void*, sd_bus_error* e) { return transport(m, e, TransportRequest::Next); }
int onPrevious(sd_bus_message* m, void*, sd_bus_error* e) { return transport(m, e, TransportRequest::Previous); }
int onPause(sd_bus_message* m, void*, sd_bus_error* e) { return transport(m, e, TransportRequest::Pause); }
int onPlayPause(sd_bus_message* m, void*, sd_bus_error* e) { return transport(m, e, TransportRequest::PlayPause); }
int onStop(sd_bus_message* m, void*, sd_bus_error* e) { return transport(m, e, TransportRequest::Stop); }
int onPlay(sd_bus_message* m, void*, sd_bus_error* e) { return transport(m, e, TransportRequest::Play); }

void signalSeeked(Bus& b, int64_t position) {
  // Moving the reference point along with the signal makes the next look measure from the
  // announced position, not from the one before the seek.
  b.position = position;
  b.positionTime = std::chrono::steady_clock::now();
  sd_bus_emit_signal(b.bus, kObjectPath, kPlayerInterface, "Seeked", "x", position);
}

int seekTo(Bus& b, sd_bus_message* m, sd_bus_error* e, int64_t position) {
  // With nothing playing the call succeeds without effect and no Seeked goes out.
  if (b.player->control.playing == 0) return replyEmpty(m);
  // A step back beyond the beginning lands on the start: at 5000000 an offset of -8000000 gives
  // -3000000, which becomes 0. An unknown length (0) skips the end test below, and a position
  // equal to the length still seeks.
  position = std::max<int64_t>(position, 0);
  // Past the end: the next track, as the interface asks.
  if (b.track.tags.lengthMicros > 0 && position > b.track.tags.lengthMicros)
    return transport(m, e, TransportRequest::Next);
  // The window thread turns the microseconds into whole frames or bytes, rounding down, while
  // Seeked carries the position as it was asked for.
  const int r = request(m, e, LinkRequest::SeekTo, position);
  if (r >= 0) signalSeeked(b, position);
  return r;
}

int onSeek(sd_bus_message* m, void* data, sd_bus_error* e) {
  int64_t offset = 0;
  const int r = sd_bus_message_read(m, "x", &offset);
  if (r < 0) return r;
  Bus& b = *static_cast<Bus*>(data);
  // The offset counts from the position read now, not from the last reference point, which can be
  // a look old.
  return seekTo(b, m, e, positionMicros(*b.player) + offset);
}

int onSetPosition(sd_bus_message* m, void* data, sd_bus_error* e) {
  Bus& b = *static_cast<Bus*>(data);
  const char* trackId = nullptr;
  int64_t position = 0;
  const int r = sd_bus_message_read(m, "ox", &trackId, &position);
  if (r < 0) return r;
  // Refreshed before the ids are compared, since the track may have changed after the last look. A
  // mismatch, a negative position or no current track gets a plain empty reply, not an error.
  lookAtTrack(b);
  // A position for another track than the current one is ignored.
  if (position < 0 || b.track.entry < 0 || b.track.trackId != trackId) return replyEmpty(m);
  return seekTo(b, m, e, position);
}

// The device path of a host file: on the storage card when it lies in the
// card's folder, else in the device root.
bool deviceOfHost(const std::string& host, std::u16string& device) {
  // The character after the folder name must be a slash or the end of the path. With a card folder
  // of "/media/card", "/media/card/a.mp3" becomes "\Storage Card\a.mp3", while
  // "/media/card2/a.mp3" takes the ordinary route.
  const std::string card = StorageCardFolder();
  if (card.empty() || host.compare(0, card.size(), card) != 0 || (host.size() > card.size() && host[card.size()] != '/'))
    return HostPathToDevice(host, device);
  device = u"\\Storage Card" + Utf8ToUtf16(host.substr(card.size()));
  std::replace(device.begin(), device.end(), u'/', u'\\');
  return true;
}

int onOpenUri(sd_bus_message* m, void*, sd_bus_error* e) {
  const char* uri = nullptr;
  const int r = sd_bus_message_read(m, "s", &uri);
  if (r < 0) return r;
  std::string host;
  std::u16string device;
  // The URL passes three steps, each with its own error text: to a host path, to a device path,
  // and to an entry of the track list. A file outside the list is refused, not added to it.
  if (!PathOfFileUrl(uri, host)) return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "not a file:// URI: %s", uri);
  if (!deviceOfHost(host, device))
    return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "not a file of the player's device: %s", host.c_str());
  // Waits while the window thread finds the entry and activates its item, so a plain reply means
  // the item has been activated.
  if (!RequestTrack(device))
    return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "not in the player's track list: %s", host.c_str());
  return replyEmpty(m);
}

int getUriSchemes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // For an array sd-bus takes the number of elements and then the elements, so the count must
  // match the strings that follow.
  return sd_bus_message_append(reply, "as", 1, "file");
}
int getMimeTypes(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 3, "audio/mpeg", "audio/x-wav", "audio/wav");
}

// A property whose value `read` takes from the bus record, appended as the
// bus type `kType` (the C type sd-bus takes for it: const char*, int for a
// boolean, double, int64_t).
template <char kType, auto read>
int getProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
  // The append call is variadic and converts nothing, so the return type of `read` must fit kType
  // exactly. `data` is the Bus itself because the table rows using this function give an offset of
  // 0.
  const char type[2] = {kType, 0};
  return sd_bus_message_append(reply, type, read(*static_cast<Bus*>(data)));
}
const char* statusOf(Bus& b) { return playbackStatus(*b.player); }
const char* loopStatusOf(Bus& b) { return orderLook(*b.player).loopStatus; }
int shuffleOf(Bus& b) { return orderLook(*b.player).shuffle ? 1 : 0; }
double volumeOf(Bus& b) { return volume(*b.player); }
int64_t positionOf(Bus& b) { return positionMicros(*b.player); }
int canPlayOf(Bus& b) {
  // Five of the Can... properties share this reader: they are true as soon as the list holds a
  // track, whether or not one is playing.
  lookAtTrack(b);
  return b.track.trackCount > 0 ? 1 : 0;
}
int yes(Bus&) { return 1; }
int no(Bus&) { return 0; }
double normalRate(Bus&) { return 1.0; }
const char* identity(Bus&) { return "Tarvo"; }
const char* desktopEntry(Bus&) { return "qmtarvo"; }

int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
  Bus& b = *static_cast<Bus*>(data);
  lookAtTrack(b);
  const TrackView& t = b.track;
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  // Each step runs while r is not negative, so the first error skips the rest and is the one
  // returned. Without a current track the map holds just this id.
  r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", t.trackId.c_str());
  if (r >= 0 && t.entry >= 0) {
    const TrackTags& g = t.tags;
    r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", g.title.c_str());
    // A length of 0, like an empty text or a track number of 0 below, counts as unknown, and its
    // key is left out instead of sent with an empty value.
    if (r >= 0 && g.lengthMicros > 0) r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", g.lengthMicros);
    // The artist is an array of strings in the interface, hence the count of 1 before the single
    // name.
    if (r >= 0 && !g.artist.empty()) r = sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, g.artist.c_str());
    if (r >= 0 && !g.album.empty()) r = sd_bus_message_append(reply, "{sv}", "xesam:album", "s", g.album.c_str());
    if (r >= 0 && g.trackNumber > 0)
      r = sd_bus_message_append(reply, "{sv}", "xesam:trackNumber", "i", static_cast<int32_t>(g.trackNumber));
    if (r >= 0 && !g.artUrl.empty()) r = sd_bus_message_append(reply, "{sv}", "mpris:artUrl", "s", g.artUrl.c_str());
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

int setLoopStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* data,
                  sd_bus_error* e) {
  const Bus& b = *static_cast<Bus*>(data);
  const char* loop = nullptr;
  const int r = sd_bus_message_read(value, "s", &loop);
  if (r < 0) return r;
  bool repeat;
  // One track over and over is not a play order of the player: the nearest
  // is the queue over and over.
  if (std::strcmp(loop, "None") == 0) {
    repeat = false;
  } else if (std::strcmp(loop, "Playlist") == 0 || std::strcmp(loop, "Track") == 0) {
    repeat = true;
  } else {
    return sd_bus_error_setf(e, SD_BUS_ERROR_INVALID_ARGS, "unknown loop status: %s", loop);
  }
  // The shuffle half is taken from the current order, so changing the loop status leaves it alone.
  // The setter signals nothing itself; signalChanges notices the new order after the pending
  // messages are handled.
  if (!SendLinkRequest(LinkRequest::SetOrder, orderOf(repeat, orderLook(*b.player).shuffle)))
    return sd_bus_error_set_const(e, SD_BUS_ERROR_FAILED, "the player is closing");
  return 0;
}

int setShuffle(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* data, sd_bus_error* e) {
  const Bus& b = *static_cast<Bus*>(data);
  // An int and not a bool, because sd-bus writes a whole int for the type "b".
  int shuffle = 0;
  const int r = sd_bus_message_read(value, "b", &shuffle);
  if (r < 0) return r;
  // The repeat half is recovered from the current row's text, so turning shuffle on or off keeps
  // the looping as it is.
  const bool repeat = std::strcmp(orderLook(*b.player).loopStatus, "Playlist") == 0;
  if (!SendLinkRequest(LinkRequest::SetOrder, orderOf(repeat, shuffle != 0)))
    return sd_bus_error_set_const(e, SD_BUS_ERROR_FAILED, "the player is closing");
  return 0;
}

int setVolume(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error* e) {
  double v = 0;
  const int r = sd_bus_message_read(value, "d", &v);
  if (r < 0) return r;
  // Must come before the rounding: clamp passes a NaN through, and lround has no defined result
  // for it. Infinities are refused here as well.
  if (!std::isfinite(v)) return sd_bus_error_set_const(e, SD_BUS_ERROR_INVALID_ARGS, "volume is not a number");
  // Values outside 0 to 1 are clamped and the rest rounded to the nearest of 64 steps: 0.5 gives
  // 31.5 and so 32. The window thread turns that into slider position 31, since the slider is
  // loudest at 0.
  const int64_t steps = std::lround(std::clamp(v, 0.0, 1.0) * 63);
  if (!SendLinkRequest(LinkRequest::SetVolume, steps))
    return sd_bus_error_set_const(e, SD_BUS_ERROR_FAILED, "the player is closing");
  return 0;
}

// A property with this flag promises a change signal, so each one marked with it needs a
// comparison in signalChanges. Those marked kConst may be cached by clients for good.
constexpr uint64_t kChanges = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
constexpr uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;

// sd-bus keeps using the table after registration, so it must stay in static storage. The
// parentheses around the getProperty instances keep their commas from splitting the macro
// arguments.
const sd_bus_vtable kRootTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", onRaise, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", onQuit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", (getProperty<'b', yes>), 0, kConst),
    SD_BUS_PROPERTY("CanRaise", "b", (getProperty<'b', no>), 0, kConst),
    SD_BUS_PROPERTY("HasTrackList", "b", (getProperty<'b', no>), 0, kConst),
    SD_BUS_PROPERTY("Identity", "s", (getProperty<'s', identity>), 0, kConst),
    SD_BUS_PROPERTY("DesktopEntry", "s", (getProperty<'s', desktopEntry>), 0, kConst),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", getUriSchemes, 0, kConst),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", getMimeTypes, 0, kConst),
    SD_BUS_VTABLE_END,
};

// Position carries neither flag: it moves all the time, so clients reckon it themselves and Seeked
// tells them about jumps. The three rate properties share one constant reader, which rules out
// other speeds.
const sd_bus_vtable kPlayerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", onNext, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", onPrevious, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", onPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", onPlayPause, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", onStop, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", onPlay, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", onSeek, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", onSetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", onOpenUri, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", (getProperty<'s', statusOf>), 0, kChanges),
    SD_BUS_WRITABLE_PROPERTY("LoopStatus", "s", (getProperty<'s', loopStatusOf>), setLoopStatus, 0,
                             kChanges | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Rate", "d", (getProperty<'d', normalRate>), 0, kConst),
    SD_BUS_PROPERTY("MinimumRate", "d", (getProperty<'d', normalRate>), 0, kConst),
    SD_BUS_PROPERTY("MaximumRate", "d", (getProperty<'d', normalRate>), 0, kConst),
    SD_BUS_WRITABLE_PROPERTY("Shuffle", "b", (getProperty<'b', shuffleOf>), setShuffle, 0,
                             kChanges | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Metadata", "a{sv}", getMetadata, 0, kChanges),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", (getProperty<'d', volumeOf>), setVolume, 0,
                             kChanges | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Position", "x", (getProperty<'x', positionOf>), 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", (getProperty<'b', canPlayOf>), 0, kChanges),
    SD_BUS_PROPERTY("CanGoPrevious", "b", (getProperty<'b', canPlayOf>), 0, kChanges),
    SD_BUS_PROPERTY("CanPlay", "b", (getProperty<'b', canPlayOf>), 0, kChanges),
    SD_BUS_PROPERTY("CanPause", "b", (getProperty<'b', canPlayOf>), 0, kChanges),
    SD_BUS_PROPERTY("CanSeek", "b", (getProperty<'b', canPlayOf>), 0, kChanges),
    SD_BUS_PROPERTY("CanControl", "b", (getProperty<'b', yes>), 0, kConst),
    SD_BUS_VTABLE_END,
};

// Signals every property that changed since the last look, and Seeked
// when the position jumped (a seek from the screen or the keys).
void signalChanges(Bus& b) {
  lookAtTrack(b);
  // Holds names alone; sd-bus calls the table's readers for the values when the signal is built.
  std::vector<const char*> changed;
  const MprisContext& player = *b.player;
  const std::string status = playbackStatus(player);
  if (status != b.status) changed.push_back("PlaybackStatus");
  const PlayOrder& order = orderLook(player);
  if (order.loopStatus != b.loopStatus) changed.push_back("LoopStatus");
  if (order.shuffle != b.shuffle) changed.push_back("Shuffle");
  const double v = volume(player);
  if (v != b.volume) changed.push_back("Volume");
  // Compared with what was last signalled, not with the previous view, because property reads and
  // SetPosition also refresh b.track between looks and would hide the change.
  const bool trackChanged = b.shownEntry != b.track.entry || b.shownPath != b.track.path;
  if (trackChanged) changed.push_back("Metadata");
  b.shownEntry = b.track.entry;
  b.shownPath = b.track.path;
  const bool canPlay = b.track.trackCount > 0;
  if (canPlay != b.canPlay)
    for (const char* p : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"}) changed.push_back(p);
  b.status = status;
  b.loopStatus = order.loopStatus;
  b.shuffle = order.shuffle;
  b.volume = v;
  b.canPlay = canPlay;
  if (!changed.empty()) {
    // sd-bus takes the names as an array ended by a null pointer.
    changed.push_back(nullptr);
    sd_bus_emit_properties_changed_strv(b.bus, kObjectPath, kPlayerInterface, const_cast<char**>(changed.data()));
  }

  const auto now = std::chrono::steady_clock::now();
  const int64_t position = positionMicros(player);
  // A new track restarts the position and a paused one stands still, so neither is measured as a
  // jump.
  if (!trackChanged && status == "Playing") {
    const int64_t expected =
        b.position + std::chrono::duration_cast<std::chrono::microseconds>(now - b.positionTime).count();
    // The tolerance is two seconds. With 10000000 noted 250 ms ago, 10250000 is expected; reading
    // 13000000 is 2750000 off and is signalled, while 11000000 passes as ordinary progress.
    if (std::llabs(position - expected) > 2000000) {
      signalSeeked(b, position);
      return;
    }
  }
  // Moves the reference point with every advance, so small differences do not add up, and during a
  // pause, so the waiting time is not counted on resuming. While playing with an unchanged
  // position it stays put, and a standstill of over two seconds is then signalled as a jump.
  if (status != "Playing" || trackChanged || position != b.position) {
    b.position = position;
    b.positionTime = now;
  }
}

void serve(Bus* b) {
  // Fills in the state and signals it once before any client call is handled.
  signalChanges(*b);
  while (!b->stop) {
    int r;
    // Each call handles at most one message, so the loop runs until nothing is pending; sleeping
    // earlier would leave queued requests waiting.
    while ((r = sd_bus_process(b->bus, nullptr)) > 0) {
    }
    if (r < 0) {
      std::fprintf(stderr, "qmtarvo: the session bus connection was lost (%s): MPRIS is off\n", std::strerror(-r));
      // Only the thread ends here. The record stays in theBus, and StopMpris still joins the
      // thread and frees it.
      return;
    }
    signalChanges(*b);
    // stop is tested again after this sleep, so StopMpris may wait about a quarter of a second for
    // the thread.
    sd_bus_wait(b->bus, kLookMicros);
  }
}

// Call it when the bus thread has ended or was not started, since it frees what that thread uses.
// A slot still null after a failed registration is accepted by the unref call. Closing flushes
// replies still queued.
void release(Bus* b) {
  sd_bus_slot_unref(b->playerSlot);
  sd_bus_slot_unref(b->rootSlot);
  sd_bus_flush_close_unref(b->bus);
  delete b;
}

}  // namespace

void StartMpris(HWND mainWindow, const MprisContext& player) {
  // A second call while the bus is up does nothing.
  if (theBus != nullptr) return;
  auto* b = new Bus;
  b->player = &player;
  int r = sd_bus_open_user(&b->bus);
  if (r < 0) {
    std::fprintf(stderr, "qmtarvo: no session bus (%s): MPRIS is off\n", std::strerror(-r));
    // Nothing but the record exists yet; later failures go through release, which also gives back
    // the slots and the connection.
    delete b;
    return;
  }
  r = sd_bus_add_object_vtable(b->bus, &b->rootSlot, kObjectPath, kRootInterface, kRootTable, b);
  if (r >= 0) r = sd_bus_add_object_vtable(b->bus, &b->playerSlot, kObjectPath, kPlayerInterface, kPlayerTable, b);
  // The name is requested after both interfaces are in place, so a client that sees it appear
  // finds the object complete. Without flags the request fails when another process owns the name,
  // and this player then runs without MPRIS.
  if (r >= 0) r = sd_bus_request_name(b->bus, kBusName, 0);
  if (r < 0) {
    std::fprintf(stderr, "qmtarvo: %s on the session bus: %s: MPRIS is off\n", kBusName, std::strerror(-r));
    release(b);
    return;
  }
  // The link must exist before the thread starts, because the thread's first look already asks it
  // for the track. It is created here so that its messages are handled on the window thread.
  if (!CreatePlayerLink(mainWindow, player)) {
    std::fprintf(stderr, "qmtarvo: no window for the session bus: MPRIS is off\n");
    release(b);
    return;
  }
  theBus = b;
  b->thread = std::thread(serve, b);
}

void StopMpris() {
  Bus* b = theBus;
  if (b == nullptr) return;
  theBus = nullptr;
  // The bus thread may wait for the window thread (this one): the link
  // window goes first, which answers such a wait at once.
  DestroyPlayerLink();
  // Set after the link is gone and before the join, so the loop ends at its next test. Requests
  // handled in the meantime are answered with an error.
  b->stop = true;
  b->thread.join();
  // Comes after the join, as the thread uses the connection up to its last round and a joinable
  // std::thread must not be destroyed.
  release(b);
}
