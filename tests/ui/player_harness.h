// Runs the real build/bin/qmtarvo offscreen on a scratch device and drives
// it through its automation channel; reads its screenshots.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace uitest {

// A 240 x 320 screenshot as 0x00RRGGBB pixels.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  // A pixel; 0 outside the picture (or when no screenshot was loaded).
  uint32_t at(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[static_cast<size_t>(y * width + x)];
  }
  // Pixels of a rectangle (right, bottom exclusive) that have this colour.
  int count(int left, int top, int right, int bottom, uint32_t colour) const;
  // Pixels of a rectangle that differ from `other`.
  int differences(const Screen& other, int left, int top, int right, int bottom) const;
};
bool LoadScreen(const std::string& pngPath, Screen& out);

// A rectangle, right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool contains(const Box& b) const {
    return b.left >= left && b.top >= top && b.right <= right && b.bottom <= bottom;
  }
  bool overlaps(const Box& b) const { return left < b.right && b.left < right && top < b.bottom && b.top < bottom; }
  bool operator==(const Box& b) const {
    return left == b.left && top == b.top && right == b.right && bottom == b.bottom;
  }
};
// One text the program drew (the automation channel's `texts`): the
// rectangle it was drawn into, where its line was laid out, and the text
// (UTF-8).
struct DrawnText {
  Box cell;
  Box laidOut;
  std::string text;
};

class Player {
 public:
  // A fresh device in a scratch folder: root/, registry file, socket.
  Player();
  ~Player();

  const std::string& root() const { return root_; }
  const std::string& scratch() const { return scratch_; }
  const std::string& socketPath() const { return socket_; }
  std::string registryText() const;
  // Sets an environment variable for the next Start.
  void env(const std::string& name, const std::string& value) { env_[name] = value; }

  // Starts the player with `arguments` (already split) and connects to its
  // automation channel. False when it did not come up.
  bool Start(const std::vector<std::string>& arguments = {});
  // One automation command; the answer line ("ok ..." or "error ...").
  std::string Ask(const std::string& command);
  // Asks and expects "ok".
  bool Do(const std::string& command);
  // Takes a screenshot into scratch/NAME.png (kept as an artefact in
  // TARVO_UI_ARTEFACTS when set) and loads it.
  Screen Shot(const std::string& name);
  // Waits for the process to end; its exit code (again once collected), or
  // -1 after the timeout or when it never ran
  // (this and the harness's other time limits stretch under ThreadSanitizer).
  int Wait(int timeoutMs = 10000);
  // Asks the window to close and waits.
  int Close();
  // Waits until the player takes taps: its main window's third tick has
  // been taken (however long a busy machine makes start-up).
  void WaitForInput();
  pid_t pid() const { return pid_; }
  // Writes registry values (lines such as "vu"=dword:00000001) into the
  // settings key before Start.
  void settings(const std::vector<std::string>& valueLines);
  // The texts drawn since the last call (or since the start).
  std::vector<DrawnText> Texts();
  // The last text drawn into the rectangle whose top-left corner is (x, y);
  // "" when none was.
  static std::string TextAt(const std::vector<DrawnText>& texts, int x, int y);
  // Taps at a point.
  void Tap(int x, int y) { Do("tap " + std::to_string(x) + " " + std::to_string(y)); }

 private:
  void checkLog() const;
  std::string scratch_;
  std::string root_;
  std::string socket_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  int exitCode_ = -1;  // once collected
  int fd_ = -1;
  std::string pending_;
};

// Makes `path` (a host file) with sox: `format` the output's options (such
// as "-r 44100 -c 2"), `effects` the synth and effects; then encodes it with
// lame when lameArgs is not empty.
bool MakeTrack(const std::string& path, const std::string& format, const std::string& effects,
               const std::string& lameArgs);

// Reads a 16-bit PCM WAV file's data chunk.
bool ReadWavData(const std::string& path, std::vector<int16_t>& samples, int& channels, int& rate);

}  // namespace uitest
