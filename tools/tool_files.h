// Files of the decoding tools: an output is never the input, and a regular
// output file is written under a temporary name beside it and moved into
// place at the end, so that a failed run leaves neither a partial output
// nor a damaged earlier file. "-" as the output is standard output; an
// output that is not a regular file (a device, a pipe) is written as it is.
#pragma once

#include <string>

// True when both names reach the same file (device and inode, through
// symbolic and hard links). A name that does not exist reaches no file.
bool sameFile(const std::string& a, const std::string& b);

// True for "-", standard output.
bool isStandardOutput(const std::string& path);
// True for "-" as an input, standard input.
bool isStandardInput(const std::string& path);

// Standard input as a file: the playback loops read files they can size
// and seek in, so the input is copied whole into a folder of its own under
// $TMPDIR (else /tmp), as "standard input.wav" when it is a RIFF WAVE
// stream, else "standard input.mp3". remove() takes the copy away again.
struct StandardInputCopy {
  std::string path;  // the copy, once made
  StandardInputCopy() = default;
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;
  ~StandardInputCopy() { remove(); }
  bool make(std::string& message);
  void remove();

 private:
  std::string folder_;
};

// An output on its way. `path` is what the writer opens ("-" for standard
// output when it may write there directly); commit() puts the data in
// place, discard() removes what a failed run wrote.
struct PendingOutput {
  enum class Mode { Direct, Rename, Copy };
  Mode mode = Mode::Direct;
  std::string target;  // where the data ends up
  std::string path;    // the file being written
  // `seekable`: the writer needs a file it can seek in (a WAV header is
  // completed at the end), so standard output and pipes get a temporary
  // file that is copied to them at the end.
  bool begin(const std::string& output, const std::string& suffix, bool seekable, std::string& message);
  bool commit(std::string& message);
  void discard();
};
