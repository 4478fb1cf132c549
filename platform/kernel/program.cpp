/*
 * Scans a program's arguments for the version and help options and checks environment variables
 * against one constant table. Each table row pairs a variable's name and texts with a predicate
 * for its value, so the check and the usage listing both walk the same rows. The predicates rest
 * on two helpers, one matching whole words and one parsing a bounded number.
 */
#include "platform/kernel/program.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

// The sink names only: their table is header-only, so the kernel checks
// QMTARVO_AUDIO without linking the audio service.
#include "platform/audio/sinks.h"
#include "tarvo_version.h"

// The extern declaration in the header gives this const array external linkage; const alone would
// keep it local to this file.
const char kTarvoVersion[] = TARVO_VERSION;

namespace {

// Whether `argv` before a "--" holds one of `names`.
bool hasOption(int argc, const char* const* argv, std::initializer_list<const char*> names) {
  for (int i = 1; i < argc; ++i) {
    // Tested before the names, so in "prog -- --help" the option is not found.
    if (std::strcmp(argv[i], "--") == 0) return false;
    for (const char* name : names)
      if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

// A whole decimal number within [low, high].
bool numberIn(const char* v, long low, long high) {
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // An empty value leaves end at v, and "4x" leaves it at the x, so both fail. A number too big
  // for long is clamped by strtol and then falls outside the range.
  return end != v && *end == 0 && n >= low && n <= high;
}

bool oneOf(const char* v, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::strcmp(v, name) == 0) return true;
  return false;
}

bool audioSink(const char* v) { return FindAudioSink(v) != nullptr; }
bool video(const char* v) { return oneOf(v, {"sdl", "offscreen"}); }
bool scale(const char* v) { return numberIn(v, 1, 8); }
bool bitsPerPixel(const char* v) { return oneOf(v, {"1", "2", "4", "8", "16", "24", "32"}); }
// Below 72 dpi the player's fonts shrink under 8 pixels and cannot be read.
bool dotsPerInch(const char* v) { return numberIn(v, 72, 480); }
bool decoderForm(const char* v) { return oneOf(v, {"portable", "sse2", "avx2", "neon"}); }

// Must stay above kChoices, which stores a pointer into this string's text; objects in one file
// are initialized in order of definition.
const std::string kAudioSinkText = AudioSinkChoices();

const EnvironmentChoice kChoices[] = {
    {"QMTARVO_AUDIO", kAudioSinkText.c_str(), "where the sound goes (default sdl, the sound device)", audioSink},
    {"QMTARVO_VIDEO", "sdl or offscreen", "a window (default with a display) or none", video},
    {"QMTARVO_SCALE", "1 to 8", "window scale, default 2 (reduced to fit the display)", scale},
    {"QMTARVO_DISPLAY_BPP", "1, 2, 4, 8, 16, 24 or 32", "device display bits per pixel, default 16", bitsPerPixel},
    {"QMTARVO_DPI", "72 to 480", "device display dots per inch, default 96", dotsPerInch},
    {"QMTARVO_SIMD", "portable, sse2, avx2 or neon", "the MP3 decoder's instruction set, default the fastest this processor runs", decoderForm},
};

}  // namespace

bool AnswerVersion(const char* program, int argc, const char* const* argv) {
  if (!hasOption(argc, argv, {"--version"})) return false;
  std::printf("%s %s\n", program, kTarvoVersion);
  return true;
}

const char* ProgramName() {
  // Built on the first call and kept until exit, so the returned pointer stays valid.
  static const std::string name = [] {
    std::string n = program_invocation_short_name;
    // "qmtarvo.exe" has 11 characters and is cut to 7; a name that is just ".exe" stays, so the
    // result is not emptied.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".exe") == 0) n.resize(n.size() - 4);
    return n;
  }();
  return name.c_str();
}

bool AskedForHelp(int argc, const char* const* argv) { return hasOption(argc, argv, {"--help", "-h"}); }

const EnvironmentChoice* EnvironmentChoices(size_t& count) {
  count = std::size(kChoices);
  return kChoices;
}

bool CheckEnvironment(const char* program, std::initializer_list<const char*> setHere) {
  for (const EnvironmentChoice& c : kChoices) {
    if (oneOf(c.name, setHere)) continue;
    const char* v = std::getenv(c.name);
    // The null test must come first, since the next one reads through v.
    if (v == nullptr || *v == 0 || c.accepts(v)) continue;
    std::fprintf(stderr, "%s: unknown %s value '%s' (%s)\n", program, c.name, v, c.valid);
    return false;
  }
  return true;
}

void PrintEnvironmentChoices(std::FILE* out) {
  // The empty string padded to 20 columns lines the valid values up under the meaning.
  for (const EnvironmentChoice& c : kChoices) std::fprintf(out, "  %-20s %s\n  %-20s (%s)\n", c.name, c.meaning, "", c.valid);
}
