/*
 * Runs two library decoders over a whole in-memory file and packs their output as interleaved
 * 16-bit samples. Both stop before a frame that would overrun the caller's buffer and return the
 * number of values written, counting each channel separately.
 */
#include "bench/decoder_peers.h"

#include <mad.h>
#include <mpg123.h>

#include <cstring>

namespace {

// Adds half an output step before clipping, so rounding up cannot pass the limit. Full scale,
// MAD_F_ONE, clips to one less and shifts to 32767; its negative gives -32768.
inline int16_t madTo16(mad_fixed_t s) {
  s += 1L << (MAD_F_FRACBITS - 16);
  if (s >= MAD_F_ONE) s = MAD_F_ONE - 1;
  if (s < -MAD_F_ONE) s = -MAD_F_ONE;
  return static_cast<int16_t>(s >> (MAD_F_FRACBITS + 1 - 16));
}

}  // namespace

size_t decodeWithLibmad(const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm) {
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_stream_init(&stream);
  mad_frame_init(&frame);
  mad_synth_init(&synth);
  mad_stream_buffer(&stream, mp3.data(), mp3.size());
  size_t n = 0;
  for (;;) {
    if (mad_frame_decode(&frame, &stream) != 0) {
      // Damaged frames are skipped; running out of input is not recoverable and ends the loop.
      if (MAD_RECOVERABLE(stream.error)) continue;
      break;
    }
    mad_synth_frame(&synth, &frame);
    const unsigned channels = synth.pcm.channels;
    const unsigned length = synth.pcm.length;
    if (n + size_t{length} * channels > pcm.size()) break;
    for (unsigned i = 0; i < length; ++i)
      for (unsigned ch = 0; ch < channels; ++ch) pcm[n++] = madTo16(synth.pcm.samples[ch][i]);
  }
  mad_synth_finish(&synth);
  mad_frame_finish(&frame);
  mad_stream_finish(&stream);
  return n;
}

size_t decodeWithMpg123(const std::vector<uint8_t>& mp3, std::vector<int16_t>& pcm) {
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (mh == nullptr) return 0;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted formats so that only the 16-bit ones added next remain.
  mpg123_format_none(mh);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  size_t n = 0;
  if (mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, mp3.data(), mp3.size()) == MPG123_OK) {
    for (;;) {
      off_t frameNumber = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      const int r = mpg123_decode_frame(mh, &frameNumber, &audio, &bytes);
      // A format change brings no audio yet, so the frame is asked for again.
      if (r == MPG123_NEW_FORMAT) continue;
      if (r != MPG123_OK) break;
      const size_t samples = bytes / 2;
      if (n + samples > pcm.size()) break;
      std::memcpy(pcm.data() + n, audio, bytes);
      n += samples;
    }
  }
  mpg123_delete(mh);
  return n;
}
