// The audio sinks QMTARVO_AUDIO chooses from, by name: the one list that
// the wave-out service opens from and that messages and help texts name.
// Header-only, so that programs and the kernel's environment check can
// name and check a sink without linking the audio service.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

enum AudioSinkId { kAudioSinkSdl, kAudioSinkNull, kAudioSinkFast, kAudioSinkWav, kAudioSinkRecord, kAudioSinkCount };

struct AudioSinkName {
  AudioSinkId id;
  const char* name;      // the QMTARVO_AUDIO value, or its part before the colon
  const char* argument;  // what follows "name:" (null: the sink takes none)
  const char* meaning;
  bool realTime;         // takes blocks at the pace they play, not at once
};

inline constexpr AudioSinkName kAudioSinks[] = {
    {kAudioSinkSdl, "sdl", nullptr, "the sound device", true},
    {kAudioSinkNull, "null", nullptr, "silent, real time", true},
    {kAudioSinkFast, "fast", nullptr, "silent, at once", false},
    {kAudioSinkWav, "wav", "PATH", "written to a WAV file", false},
    {kAudioSinkRecord, "rec", "PATH", "written to a WAV file in real time", true},
};
static_assert(std::size(kAudioSinks) == kAudioSinkCount);

// The sink `value` names, with the text after its colon in `argument`
// (when not null); null for an unknown name or a missing argument.
inline const AudioSinkName* FindAudioSink(const char* value, std::string* argument = nullptr) {
  for (const AudioSinkName& s : kAudioSinks) {
    const size_t n = std::strlen(s.name);
    if (s.argument == nullptr) {
      if (std::strcmp(value, s.name) == 0) return &s;
    } else if (std::strncmp(value, s.name, n) == 0 && value[n] == ':' && value[n + 1] != 0) {
      if (argument != nullptr) *argument = value + n + 1;
      return &s;
    }
  }
  return nullptr;
}

// The sinks as a message names them, from `first` on: "sdl, null, fast,
// wav:PATH or rec:PATH".
inline std::string AudioSinkChoices(size_t first = 0) {
  std::string text;
  for (size_t i = first; i < std::size(kAudioSinks); ++i) {
    if (i != first) text += i + 1 == std::size(kAudioSinks) ? " or " : ", ";
    text += kAudioSinks[i].name;
    if (kAudioSinks[i].argument != nullptr) text.append(":").append(kAudioSinks[i].argument);
  }
  return text;
}
