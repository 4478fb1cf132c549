/*
 * Carries a tool's input and output past the cases where plain files will not do. For output,
 * begin() picks one of three routes and leaves in `path` the name the writer opens; once the
 * writer has closed it, commit() renames or copies the data to `target`, or discard() drops it.
 * For input, make() spools standard input into a temporary folder that remove() deletes. Functions
 * that can fail return false and leave the reason in `message`.
 */
#include "tools/tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isStandardOutput(const std::string& path) { return path == "-"; }
bool isStandardInput(const std::string& path) { return path == "-"; }

namespace {

// Gives a folder that can be joined with "/" and a name: "a/b.wav" gives "a", "/b.wav" gives "/",
// and a bare "b.wav" gives ".".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string failure(const std::string& name) { return name + ": cannot be written (" + std::strerror(errno) + ")"; }

bool copyFile(const std::string& from, const std::string& to, std::string& message) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = isStandardOutput(to) ? stdout : std::fopen(to.c_str(), "wb");
  if (in == nullptr || out == nullptr) {
    // The message is built before the fclose() calls, since those may change the errno it reports.
    message = failure(isStandardOutput(to) ? "standard output" : to);
    if (in != nullptr) std::fclose(in);
    if (out != nullptr && out != stdout) std::fclose(out);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) ok = std::fwrite(buffer.data(), 1, n, out) == n;
  ok = ok && !std::ferror(in);
  // Buffered bytes may fail to reach the disk only here, so the result of the flush or close
  // counts too. It stands before `&& ok` so that the file is closed even after an earlier error.
  // Standard output is flushed but stays open.
  ok = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
  std::fclose(in);
  if (!ok) message = failure(isStandardOutput(to) ? "standard output" : to);
  return ok;
}

}  // namespace

bool PendingOutput::begin(const std::string& output, const std::string& suffix, bool seekable, std::string& message) {
  target = output;
  struct stat st {};
  const bool exists = !isStandardOutput(output) && stat(output.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    message = output + ": is a folder";
    return false;
  }
  // A device or pipe that already exists counts as a stream: renaming a file over it would replace
  // the node itself instead of sending data to it.
  const bool stream = isStandardOutput(output) || (exists && !S_ISREG(st.st_mode));
  std::string pattern;
  if (stream && !seekable) {
    mode = Mode::Direct;
    path = output;
    return true;
  }
  if (stream) {
    mode = Mode::Copy;
    const char* tmp = std::getenv("TMPDIR");
    pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/qmtarvo-out-XXXXXX";
  } else {
    mode = Mode::Rename;
    // An existing output reached through a link is replaced where it lies;
    // the link stays.
    if (exists) {
      char real[PATH_MAX];
      if (realpath(output.c_str(), real) != nullptr) target = real;
    }
    // The temporary file shares the target's folder because rename() cannot cross file systems.
    // Target "music/a.wav" with suffix ".wav" gives "music/.a.wav.partial-XXXXXX.wav".
    pattern = folderOf(target) + "/." + baseOf(target) + ".partial-XXXXXX";
  }
  pattern += suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  // mkstemps() overwrites the X's in place, hence the writable, null-terminated buffer; the suffix
  // length tells it where they end.
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) {
    message = failure(output);
    return false;
  }
  close(fd);
  path = name.data();
  return true;
}

bool PendingOutput::commit(std::string& message) {
  bool ok = true;
  if (mode == Mode::Copy) {
    ok = copyFile(path, target, message);
    unlink(path.c_str());
  } else if (mode == Mode::Rename) {
    // mkstemps made the file for its owner alone; an output gets the
    // permissions any new file of the user gets.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(path.c_str(), 0666 & ~mask);
    ok = std::rename(path.c_str(), target.c_str()) == 0;
    if (!ok) {
      message = failure(target);
      unlink(path.c_str());
    }
  }
  // With `path` empty, a later discard() does nothing.
  path.clear();
  return ok;
}

void PendingOutput::discard() {
  // In Direct mode `path` is the output itself, which must not be unlinked.
  if (mode != Mode::Direct && !path.empty()) unlink(path.c_str());
  path.clear();
}

bool StandardInputCopy::make(std::string& message) {
  if (isatty(STDIN_FILENO)) {
    message = "-: standard input is a terminal, not a stream of audio";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/qmtarvo-in-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    message = "-: no folder for a copy of standard input (" + std::string(std::strerror(errno)) + ")";
    return false;
  }
  folder_ = pattern;
  // What the stream is decides the loop that plays it, as a name's
  // extension does for files.
  std::vector<char> buffer(1 << 16);
  size_t head = 0;
  // Stops early when the stream ends; a stream shorter than 12 bytes is kept and named as mp3. In
  // a WAVE header, bytes 0-3 are "RIFF" and 8-11 "WAVE", with a size between them.
  while (head < 12) {
    const size_t n = std::fread(buffer.data() + head, 1, 12 - head, stdin);
    if (n == 0) break;
    head += n;
  }
  const bool wav = head >= 12 && std::memcmp(buffer.data(), "RIFF", 4) == 0 && std::memcmp(buffer.data() + 8, "WAVE", 4) == 0;
  path = folder_ + (wav ? "/standard input.wav" : "/standard input.mp3");
  FILE* out = std::fopen(path.c_str(), "wb");
  // The bytes read for the check are gone from stdin, so they go into the copy first.
  bool ok = out != nullptr && std::fwrite(buffer.data(), 1, head, out) == head;
  for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), stdin)) > 0;) ok = std::fwrite(buffer.data(), 1, n, out) == n;
  const bool readFailed = std::ferror(stdin) != 0;
  ok = out != nullptr && std::fclose(out) == 0 && ok && !readFailed;
  if (!ok) {
    message = readFailed ? "-: standard input cannot be read (" + std::string(std::strerror(errno)) + ")"
                         : failure(path);
    // Comes after the message, which still needs `path`.
    remove();
  }
  return ok;
}

void StandardInputCopy::remove() {
  // The file goes first, since rmdir() removes only an empty folder. Clearing both names makes a
  // repeated call, such as the destructor's, harmless.
  if (!path.empty()) unlink(path.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
  path.clear();
  folder_.clear();
}
