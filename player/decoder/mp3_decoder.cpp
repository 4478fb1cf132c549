// The one-frame decode step over the front end and back end stages.
#include "player/decoder/mp3_decoder.h"

#include <cstring>

#include "player/decoder/mp3_frontend.h"
#include "player/decoder/stereo_arrangement.h"

namespace {

// Step 1 gives 12 dB, step 5 gives 0 and step 9 gives -12, so a lower step is louder.
int32_t stepToDb(int32_t step) { return 15 - 3 * (step >= 1 && step <= 9 ? step : 5); }

// A gap begins: the overlap would be added to a granule it does not belong
// to, and the synthesis history, cut off, would ring above the sound it
// ends; both go, and the next decoded granule is faded in.
void overlapInterrupted(Mp3Decoder& dec) {
  std::memset(dec.overlap, 0, sizeof dec.overlap);
  std::memset(dec.synthV, 0, sizeof dec.synthV);
  if (dec.overlapState != kOverlapUnplayed) dec.overlapState = kOverlapBroken;
}

}  // namespace

void mp3InitDecoder(Mp3Decoder& dec, uint8_t* reservoirBuffer) {
  // All-zero effects are already the flat setting, since 0 dB and stereo mode 0 change nothing.
  std::memset(&dec, 0, sizeof dec);
  dec.reservoir.reservoir = reservoirBuffer;
  dec.reservoir.reservoirSize = kReservoirSize;
  // The reset points the bit cursor at the reservoir, so the buffer address must be stored first.
  mp3ResetDecoder(dec);
}

void mp3StreamBroken(Mp3Decoder& dec) {
  dec.reservoir.reservoirFill = 0;
  dec.reservoir.mainDataCursor = BitCursor{dec.reservoir.reservoir, 0};
  overlapInterrupted(dec);
}

void mp3ResetDecoder(Mp3Decoder& dec) {
  dec.reservoir.reservoirFill = 0;
  dec.reservoir.mainDataCursor = BitCursor{dec.reservoir.reservoir, 0};
  std::memset(dec.scaleFactors, 0, sizeof dec.scaleFactors);
  std::memset(dec.nonZero, 0, sizeof dec.nonZero);
  std::memset(dec.overlap, 0, sizeof dec.overlap);
  std::memset(dec.activeSubbands, 0, sizeof dec.activeSubbands);
  std::memset(dec.subbandSamples, 0, sizeof dec.subbandSamples);
  std::memset(dec.synthV, 0, sizeof dec.synthV);
  std::memset(dec.synthPhase, 0, sizeof dec.synthPhase);
  dec.frameCount = 0;
  dec.crcRegister = 0;
  dec.peaks = 0;
  dec.overlapState = kOverlapUnplayed;
}

void mp3SetEqualizer(Mp3Effects& effects, const int32_t eqBands[16], int32_t loudnessOn) {
  for (int32_t band = 0; band < 16; ++band) {
    const int32_t db = loudnessOn ? stepToDb(eqBands[band]) : 0;
    int32_t first = band, last = band;
    // Bands 0 to 11 each set one sub-band, 12 to 14 set four and 15 sets the last eight: band 13
    // covers 16 to 19, band 15 covers 24 to 31.
    if (band >= 12) {
      first = 12 + 4 * (band - 12);
      last = band == 15 ? 31 : first + 3;
    }
    for (int32_t i = first; i <= last; ++i) effects.eqSubbandDb[0][i] = effects.eqSubbandDb[1][i] = db;
  }
}

void mp3SetGain(Mp3Effects& effects, const int32_t gainSteps[2]) {
  for (int32_t c = 0; c < 2; ++c) effects.channelGainDb[c] = stepToDb(gainSteps[c]);
}

namespace {

// main_data_begin's largest value (nine bits in MPEG-1, eight in MPEG-2).
constexpr int32_t kLargestMainDataBegin = 511;

// Side information no encoder writes, found before anything is decoded:
// a granule with more big values than it has lines, or granule lengths
// that add up to more main data than the frame can reach. Such a frame is
// damaged as a whole, and none of its granules is played.
bool sideInfoPlausible(const SideInfo& si, const FrameHeader& header, int32_t mainBytes) {
  int64_t bits = 0;
  for (int32_t gr = 0; gr < headerGranules(header); ++gr)
    for (int32_t ch = 0; ch < headerChannels(header); ++ch) {
      const GranuleInfo& g = si.granule[gr][ch];
      if (2 * g.big_values > kGranuleLines) return false;
      bits += g.part2_3_length;
    }
  return bits <= 8 * (int64_t{si.main_data_begin} + mainBytes);
}

int32_t beginFrame(Mp3Decoder& dec, const FrameHeader& header, const uint8_t* frame, int32_t frameBytes,
                   int32_t frameCount) {
  // A free-format frame (bit-rate index 0) is as long as the caller
  // measured it between two headers; its other fields are checked alike.
  const bool freeFormat = header.bitrate_index == 0;
  FrameHeader fields = header;
  if (freeFormat) fields.bitrate_index = 1;
  if (frame == nullptr || checkFrameHeader(fields) != 0) return kBadFrame;
  if (!freeFormat && frameBytes < frameLengthBytes(header)) return kBadFrame;
  const int32_t mainBytes =
      freeFormat ? frameBytes - 4 - (header.protection_bit == 0 ? 2 : 0) - sideInfoLength(header) : mainDataLength(header);
  if (mainBytes < 0) return kBadFrame;
  dec.header = header;
  dec.frameCount = frameCount;
  const uint8_t* sideInfo = frame + (header.protection_bit == 0 ? 6 : 4);
  const uint8_t* mainData = sideInfo + sideInfoLength(header);
  const uint8_t* cursor = sideInfo;
  std::memset(&dec.sideInfo, 0, sizeof dec.sideInfo);
  bool usable = parseSideInfo(cursor, dec.sideInfo, header) == 0 && sideInfoPlausible(dec.sideInfo, header, mainBytes);
  if (usable && dec.crcCheck && header.protection_bit == 0) {
    dec.crcRegister = frameCheckValue(header, dec.sideInfo);
    if (dec.crcRegister != header.crc_check) {
      dec.crcRegister = -1;
      usable = false;
    }
  }
  if (!usable) {
    // The frame's main data still belongs to the stream: the next frames
    // count back over it to find their own.
    fillReservoir(dec.reservoir, mainData, mainBytes, kLargestMainDataBegin);
    return kBadFrame;
  }
  return fillReservoir(dec.reservoir, mainData, mainBytes, dec.sideInfo.main_data_begin);
}

}  // namespace

int32_t mp3BeginFrame(Mp3Decoder& dec, const FrameHeader& header, const uint8_t* frame,
                      int32_t frameBytes, int32_t frameCount) {
  const int32_t rc = beginFrame(dec, header, frame, frameBytes, frameCount);
  // The caller leaves the frame out.
  if (rc != 0) overlapInterrupted(dec);
  return rc;
}

std::atomic<uint32_t> g_mp3TestFault{0};

namespace {

volatile uintptr_t g_unmappedAddress = 0x40;

[[gnu::noinline]] void takeTestFault() { (void)*reinterpret_cast<volatile int32_t*>(g_unmappedAddress); }

}  // namespace

namespace {

BitCursor bitsAfter(const BitCursor& from, int32_t bits) {
  const int64_t at = from.bit + static_cast<int64_t>(bits);
  return BitCursor{from.byte + (at >> 3), static_cast<int32_t>(at & 7)};
}

// Scale factors and Huffman data of one granule and channel, from `cursor`;
// false when they are inconsistent: fields out of range, a length that
// runs past the main data the reservoir holds, big values past the last
// line or past the length.
bool channelDataConsistent(Mp3Decoder& dec, BitCursor& cursor, int32_t* spectrum, int32_t& nonZero, int32_t granule,
                           int32_t c) {
  GranuleInfo& gi = dec.sideInfo.granule[granule][c];
  const BitReservoir& r = dec.reservoir;
  const BitCursor stored{r.reservoir + r.reservoirFill, 0};
  const BitCursor start = cursor;
  if (gi.part2_3_length > bitsBetween(start, stored)) return false;
  if (decodeScaleFactors(cursor, dec.scaleFactors[c], gi, dec.sideInfo.scfsi[c], dec.header, granule, c) != 0)
    return false;
  const int32_t budget = gi.part2_3_length - bitsBetween(start, cursor);
  return budget >= 0 && decodeSpectrum(cursor, spectrum, nonZero, gi, dec.header, budget) == 0;
}

constexpr int32_t kSlots = 18, kSubbands = 32;

// The granule after a faded-in one (which ends at half its level) rises
// from half to full, so that no step is left for the synthesis to ring on.
void riseToFull(int32_t* subbandSamples) {
  for (int32_t t = 0; t < kSlots; ++t)
    for (int32_t i = 0; i < kSubbands; ++i) {
      int32_t& v = subbandSamples[kSubbands * t + i];
      v = static_cast<int32_t>(int64_t{v} * (kSlots + t) / (2 * kSlots));
    }
}

// The tail of the sound before a gap, played alone: with nothing to cancel
// its aliasing it reaches up to twice that sound. Halved, and halved again
// every two slots, it stays below it and has died away by the granule's end.
void fadeOut(int32_t* subbandSamples) {
  for (int32_t t = 0; t < kSlots; ++t) {
    const int32_t divisor = 2 << (t / 2);
    for (int32_t i = 0; i < kSubbands; ++i) subbandSamples[kSubbands * t + i] /= divisor;
  }
}

}  // namespace

int32_t mp3DecodeGranule(Mp3Decoder& dec, int32_t granule, int16_t* pcm, int32_t outputChannels) {
  if (g_mp3TestFault.load(std::memory_order_relaxed) != 0 && g_mp3TestFault.exchange(0) != 0) takeTestFault();
  const FrameHeader& header = dec.header;
  if (granule < 0 || granule >= headerGranules(header) || outputChannels < 1 || outputChannels > 2)
    return kBadFrame;
  const int32_t channels = headerChannels(header);
  alignas(64) int32_t spectrum[2][kGranuleLines];
  alignas(64) int32_t scratch[kGranuleLines];
  int32_t* nonZero = dec.nonZero[granule];
  nonZero[0] = nonZero[1] = 0;

  BitCursor& cursor = dec.reservoir.mainDataCursor;
  bool damaged = false;
  for (int32_t c = 0; c < channels; ++c) {
    GranuleInfo& gi = dec.sideInfo.granule[granule][c];
    const BitCursor start = cursor;
    damaged = damaged || !channelDataConsistent(dec, cursor, spectrum[c], nonZero[c], granule, c);
    // The next channel's data starts where this one's length says.
    cursor = bitsAfter(start, gi.part2_3_length);
  }
  if (damaged) {
    // An inconsistent granule is not played as decoded: silence, into which
    // the previous granule's tail fades out.
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t& v : spectrum[c]) v = 0;
      nonZero[c] = 0;
    }
    dec.concealedGranules += 1;
  }

  const GranuleInfo* info = dec.sideInfo.granule[granule];
  if (processGranule(spectrum, nonZero, dec.scaleFactors, info, header, scratch) != 0)
    return kBadFrame;
  for (int32_t c = 0; c < channels; ++c)
    if (hybridSynthesis(spectrum[c], dec.subbandSamples[c], dec.overlap[c], nonZero[c],
                        dec.activeSubbands[c], info[c].block_type, info[c].mixed_block_flag) != 0)
      return kBadFrame;

  bool fadeIn = dec.frameCount == 1;
  if (damaged) {
    for (int32_t c = 0; c < channels; ++c) fadeOut(dec.subbandSamples[c]);
    if (dec.overlapState != kOverlapUnplayed) dec.overlapState = kOverlapBroken;
  } else if (dec.overlapState == kOverlapBroken) {
    fadeIn = true;
    dec.overlapState = kOverlapRising;
  } else {
    if (dec.overlapState == kOverlapRising)
      for (int32_t c = 0; c < channels; ++c) riseToFull(dec.subbandSamples[c]);
    dec.overlapState = kOverlapCarried;
  }
  const Mp3Effects& fx = dec.effects;
  dec.peaks = applySubbandEffects(dec.subbandSamples, channels, fadeIn ? 1 : 0,
                                  fx.eqSubbandDb, fx.channelGainDb, fx.vuMode, dec.peaks,
                                  fx.stereoMode);

  const bool exchange = outputChannels == 2 && StereoArrangementOf(fx.stereoMode).exchange;
  for (int32_t slot = 0; slot < outputChannels; ++slot) {
    const int32_t c = exchange ? 1 - slot : slot;
    if (c >= channels) continue;
    if (synthesizeGranule(dec.subbandSamples[c], pcm + slot, dec.synthV[c], dec.synthPhase[c],
                          outputChannels) != 0)
      return kBadFrame;
  }
  if (channels < outputChannels) {
    // A mono frame in a two-channel output: the missing slot repeats channel 0.
    const int32_t filled = exchange ? 1 : 0;
    for (int32_t i = 0; i < kGranuleSamples; ++i) pcm[2 * i + 1 - filled] = pcm[2 * i + filled];
  }
  return 0;
}
