// The MP3 frame finder and its input window. The MP3 loop asks for one
// frame at a time; the finder walks the track through the read-ahead cache
// window, verifies a new stream over several headers before it trusts it,
// then follows it from frame to frame by the computed frame length and
// searches byte by byte when a header is not where it should be. A restart
// (needHeader) is also how the loop seeks: the search begins again at the
// file start and counts frames.
#pragma once

#include <cstdint>

#include "player/decoder/mp3_scan.h"
#include "player/engine/engine.h"

// 1 when a frame is ready: its header parsed into the decoder's header,
// frameOffset and frameLength set, and all its bytes stored in the window.
// 0 at the end of the data or after a failed refill (the code is then in
// trackError).
uint32_t findNextFrame(Engine& e);

// Reloads the window so that it starts at the current search position.
// 0, 38 (the file offset is at or past the end), 525201 (no data left), or
// the read error.
uint32_t refillMp3Window(Engine& e);

// Bytes of the track's audio frames: the file without an ID3v2 tag at its
// start and ID3v1 and APE tags at its end (the file's size before the
// first frame has been found). Duration and bit-rate figures count these.
uint32_t Mp3AudioBytes(const Mp3InputState& mp3, const TrackCacheArea& cache);

// The track's length in seconds: exact from the information frame's frame
// count when there is one, else the audio bytes at the average bit rate of
// the frames found so far (the first frames' rate until six are counted);
// 0 before the first frame.
uint32_t Mp3LengthSeconds(const Mp3InputState& mp3, const TrackFormatArea& format, const TrackCacheArea& cache);
