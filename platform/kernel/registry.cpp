// Registry store: an in-memory tree of keys read from and written to one
// .reg text file (see registry.h for the file's form and when it is saved).

#include "platform/kernel/registry.h"

#include "platform/byte_order.h"
#include "platform/kernel/files.h"
#include "platform/kernel/wstr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";
const char16_t kRootName[] = u"HKEY_CURRENT_USER";
constexpr size_t kMaxNameChars = 16383;
constexpr size_t kMaxKeyComponentChars = 255;
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;
constexpr int kMaxBadCopies = 1000;

// ---------------------------------------------------------------------------
// Text conversion. Lone surrogates travel as three-byte sequences so that
// any UTF-16 name survives the round trip; bytes that are not UTF-8 are read
// as the Latin-1 characters of the same value (a file edited in a Latin-1
// editor keeps its accents).

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
      uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMinForLength[len] || cp > 0x10FFFF)) ok = false;
    if (!ok) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

char16_t foldChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

std::u16string folded(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = foldChar(c);
  return out;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldChar(a[i]) != foldChar(b[i])) return false;
  return true;
}

bool hasLineBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// ---------------------------------------------------------------------------
// The store.

struct Value {
  std::u16string name;  // empty = the key's default value ("@")
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string path;  // full path from the root, in its original case
  std::vector<Value> values;

  Value* find(std::u16string_view name) {
    for (auto& v : values)
      if (sameName(v.name, name)) return &v;
    return nullptr;
  }
};

using KeyMap = std::map<std::u16string, Key>;  // by folded full path

struct Store {
  std::mutex lock;
  std::string file;        // the file the tree was read from
  bool loaded = false;
  bool dirty = false;      // changes not yet saved
  bool saveBlocked = false;  // the file exists but could not be read or kept aside
  std::string reportedUnreadable;  // the unreadable file already reported
  KeyMap keys;
  std::map<uintptr_t, std::u16string> handles;  // open handle -> folded key path
  uintptr_t nextHandle = 0x10000;
};

Store& store() {
  static Store s;
  return s;
}

// $HOME, else the password database's home folder, else ".".
std::string homeFolder() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return ".";
}

std::string registryFile() {
  const char* explicitFile = getenv("QMTARVO_REGISTRY");
  if (explicitFile && *explicitFile) return explicitFile;
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const std::string config = xdg && xdg[0] == '/' ? std::string(xdg) : homeFolder() + "/.config";
  return config + "/qmtarvo/registry.reg";
}

// ---------------------------------------------------------------------------
// Parsing the file.

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 1..maxDigits hex digits, the whole of `s`.
std::optional<uint32_t> parseHexNumber(std::u16string_view s, size_t maxDigits) {
  s = trim(s);
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint32_t v = 0;
  for (char16_t c : s) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

std::optional<std::vector<BYTE>> parseHexBytes(std::u16string_view s) {
  std::vector<BYTE> out;
  s = trim(s);
  if (s.empty()) return out;
  if (s.back() == u',') s.remove_suffix(1);  // a trailing comma left by an edit
  while (true) {
    size_t comma = s.find(u',');
    auto item = parseHexNumber(s.substr(0, comma), 2);
    if (!item) return std::nullopt;
    out.push_back(static_cast<BYTE>(*item));
    if (comma == std::u16string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// A quoted string at the start of `s` with \\ and \" escapes; other
// backslashes stand for themselves. `rest` receives what follows it.
std::optional<std::u16string> parseQuoted(std::u16string_view s, std::u16string_view& rest) {
  if (s.empty() || s.front() != u'"') return std::nullopt;
  std::u16string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
      out += s[++i];
    } else if (c == u'"') {
      rest = s.substr(i + 1);
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

std::vector<BYTE> stringData(std::u16string_view text) {
  std::vector<BYTE> data((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    data[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    data[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return data;
}

bool startsWithFolded(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && sameName(s.substr(0, prefix.size()), prefix);
}

// Splits "A\B\C" into components; false when one is empty.
bool splitPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  parts.clear();
  if (path.empty()) return true;
  while (true) {
    size_t sep = path.find(u'\\');
    std::u16string_view part = path.substr(0, sep);
    if (part.empty()) return false;
    parts.push_back(part);
    if (sep == std::u16string_view::npos) return true;
    path.remove_prefix(sep + 1);
  }
}

void addKeyWithParents(KeyMap& keys, std::u16string_view fullPath) {
  std::vector<std::u16string_view> parts;
  splitPath(fullPath, parts);
  // An existing key keeps the case it was first written with.
  std::u16string path;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) path += u'\\';
    path += parts[i];
    if (i == 0) continue;  // the root itself needs no section
    auto f = folded(path);
    auto it = keys.find(f);
    if (it == keys.end())
      keys[f].path = path;
    else
      path = it->second.path;
  }
}

void removeKeyTree(KeyMap& keys, const std::u16string& foldedPath) {
  auto it = keys.lower_bound(foldedPath);
  while (it != keys.end() &&
         (it->first == foldedPath || it->first.compare(0, foldedPath.size() + 1, foldedPath + u'\\') == 0))
    it = keys.erase(it);
}

std::u16string decodeFileText(const std::string& bytes, bool& ok) {
  ok = true;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) ok = false;
    std::u16string out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
  }
  std::string_view body(bytes);
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return fromUtf8(body);
}

// A logical line and the number of the file line it starts on (from 1).
struct LogicalLine {
  std::u16string text;
  size_t number;
};

// Logical lines: CR LF or LF ends, a trailing backslash joins the next line.
std::vector<LogicalLine> logicalLines(const std::u16string& text) {
  std::vector<LogicalLine> lines;
  std::u16string pending;
  bool continuing = false;
  size_t pos = 0;
  size_t number = 0, startsAt = 1;
  while (pos <= text.size()) {
    ++number;
    if (!continuing) startsAt = number;
    size_t nl = text.find(u'\n', pos);
    std::u16string_view line(text.data() + pos, (nl == std::u16string::npos ? text.size() : nl) - pos);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (continuing) line = trim(line);
    std::u16string_view body = line;
    while (!body.empty() && isBlank(body.back())) body.remove_suffix(1);
    bool comment = !continuing && !trim(line).empty() && trim(line).front() == u';';
    if (!comment && !body.empty() && body.back() == u'\\') {
      body.remove_suffix(1);
      pending += body;
      continuing = true;
    } else {
      pending += line;
      lines.push_back(LogicalLine{std::move(pending), startsAt});
      pending.clear();
      continuing = false;
    }
    if (nl == std::u16string::npos) break;
    pos = nl + 1;
  }
  if (continuing) lines.push_back(LogicalLine{std::move(pending), startsAt});
  return lines;
}

// One value line "name"=data of the current key. False on a syntax error.
bool parseValueLine(std::u16string_view line, Key& key) {
  std::u16string name;
  std::u16string_view rest;
  if (line.front() == u'@') {
    rest = line.substr(1);
  } else {
    auto quoted = parseQuoted(line, rest);
    if (!quoted) return false;
    name = std::move(*quoted);
  }
  rest = trim(rest);
  if (rest.empty() || rest.front() != u'=') return false;
  rest = trim(rest.substr(1));

  Value v;
  v.name = name;
  if (rest == u"-") {
    auto& vals = key.values;
    for (auto it = vals.begin(); it != vals.end(); ++it)
      if (sameName(it->name, name)) {
        vals.erase(it);
        break;
      }
    return true;
  }
  if (!rest.empty() && rest.front() == u'"') {
    std::u16string_view after;
    auto text = parseQuoted(rest, after);
    if (!text || !trim(after).empty()) return false;
    v.type = REG_SZ;
    v.data = stringData(*text);
  } else if (startsWithFolded(rest, u"dword:")) {
    auto n = parseHexNumber(rest.substr(6), 8);
    if (!n) return false;
    v.type = REG_DWORD;
    v.data.resize(4);
    putLE32(v.data.data(), *n);
  } else if (startsWithFolded(rest, u"hex")) {
    std::u16string_view spec = rest.substr(3);
    DWORD type = REG_BINARY;
    if (!spec.empty() && spec.front() == u'(') {
      size_t close = spec.find(u')');
      if (close == std::u16string_view::npos) return false;
      auto t = parseHexNumber(spec.substr(1, close - 1), 8);
      if (!t) return false;
      type = *t;
      spec.remove_prefix(close + 1);
    }
    spec = trim(spec);
    if (spec.empty() || spec.front() != u':') return false;
    auto bytes = parseHexBytes(spec.substr(1));
    if (!bytes) return false;
    v.type = type;
    v.data = std::move(*bytes);
  } else {
    return false;
  }
  if (Value* old = key.find(name))
    *old = std::move(v);
  else
    key.values.push_back(std::move(v));
  return true;
}

// A section line "[path]" or "[-path]": the key's full path, its root in
// upper case; nullopt when the line is not one.
std::optional<std::u16string> sectionPath(std::u16string_view line, bool& remove) {
  if (line.back() != u']') return std::nullopt;
  std::u16string_view path = line.substr(1, line.size() - 2);
  remove = !path.empty() && path.front() == u'-';
  if (remove) path.remove_prefix(1);
  std::vector<std::u16string_view> parts;
  if (!splitPath(path, parts) || parts.empty() || !startsWithFolded(parts[0], u"HKEY_")) return std::nullopt;
  std::u16string fullPath(parts[0]);
  for (auto& c : fullPath) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
  for (size_t k = 1; k < parts.size(); ++k) fullPath += u'\\' + std::u16string(parts[k]);
  return fullPath;
}

// Reads every line it understands into `keys`; the numbers of the lines it
// could not use go to `skipped`: a missing header, a damaged section line,
// a damaged value, and the values that follow a damaged section line (their
// key is unknown) or stand before any section.
void parseRegText(const std::u16string& text, KeyMap& keys, std::vector<size_t>& skipped) {
  std::vector<LogicalLine> lines = logicalLines(text);
  size_t i = 0;
  while (i < lines.size() && trim(lines[i].text).empty()) ++i;
  if (i == lines.size()) return;
  auto header = trim(lines[i].text);
  const bool hasHeader = header == fromUtf8(kHeader5) || header == fromUtf8(kHeader4);
  if (!hasHeader) skipped.push_back(lines[i].number);
  // Without its header the file is read from its first line: it may be a
  // section whose values are whole.
  if (hasHeader || header.front() != u'[') ++i;

  Key* current = nullptr;
  bool inDeletedKey = false;
  for (; i < lines.size(); ++i) {
    std::u16string_view line = trim(lines[i].text);
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      bool remove = false;
      auto fullPath = sectionPath(line, remove);
      current = nullptr;
      inDeletedKey = false;
      if (!fullPath) {
        skipped.push_back(lines[i].number);
        continue;
      }
      if (remove) {
        removeKeyTree(keys, folded(*fullPath));
        inDeletedKey = true;
        continue;
      }
      addKeyWithParents(keys, *fullPath);
      auto f = folded(*fullPath);
      if (!keys.count(f)) keys[f].path = *fullPath;  // a root section
      current = &keys[f];
      continue;
    }
    if (!current && inDeletedKey) continue;  // values under a removed key are dropped, as regedit does
    if (!current || (line.front() != u'"' && line.front() != u'@') || !parseValueLine(line, *current))
      skipped.push_back(lines[i].number);
  }
  skipped.erase(std::unique(skipped.begin(), skipped.end()), skipped.end());
}

// The last line's number, for a UTF-16 file cut inside a character.
size_t lastLineNumber(const std::u16string& text) {
  size_t n = 1;
  for (char16_t c : text) n += c == u'\n';
  return n;
}

// ---------------------------------------------------------------------------
// Writing the file.

std::string escapedName(std::u16string_view s) {
  std::string out;
  out += '"';
  std::string body = toUtf8(s);
  for (char c : body) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The text of a REG_SZ value when it can be written as a quoted string:
// whole UTF-16 units, exactly one terminating zero at the end, no line break
// and no unpaired surrogate.
std::optional<std::u16string> quotableString(const Value& v) {
  if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i + 1 < v.data.size(); i += 2)
    text += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
  if (text.back() != 0) return std::nullopt;
  text.pop_back();
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == 0 || c == u'\r' || c == u'\n') return std::nullopt;
    if (isHighSurrogate(c)) {
      if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) return std::nullopt;
      ++i;
    } else if (isLowSurrogate(c)) {
      return std::nullopt;
    }
  }
  return text;
}

void appendValue(std::string& out, const Value& v) {
  std::string line = v.name.empty() ? std::string("@") : escapedName(v.name);
  line += '=';
  char buf[16];
  if (v.type == REG_DWORD && v.data.size() == 4) {
    snprintf(buf, sizeof buf, "dword:%08x", getLE32(v.data.data()));
    out += line + buf + "\n";
    return;
  }
  if (auto text = quotableString(v)) {
    out += line + escapedName(*text) + "\n";
    return;
  }
  if (v.type == REG_BINARY) {
    line += "hex:";
  } else {
    snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    line += buf;
  }
  size_t lineStart = 0;
  for (size_t i = 0; i < v.data.size(); ++i) {
    snprintf(buf, sizeof buf, "%02x", v.data[i]);
    line += buf;
    if (i + 1 < v.data.size()) {
      line += ',';
      if (line.size() - lineStart >= 77) {
        line += "\\\n  ";
        lineStart = line.size() - 2;
      }
    }
  }
  out += line + "\n";
}

std::string serialize(const KeyMap& keys) {
  std::string out = std::string(kHeader5) + "\n";
  for (const auto& [f, key] : keys) {
    out += "\n[" + toUtf8(key.path) + "]\n";
    for (const auto& v : key.values) appendValue(out, v);
  }
  return out;
}

// ---------------------------------------------------------------------------
// File operations.

std::string parentFolder(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

bool makeFolders(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parentFolder(folder);
  if (parent != folder && !makeFolders(parent)) return false;
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Temporary files of saves that never finished (the saver was killed):
// every "<file>.tmp.*" beside the file that no live saver holds. A saver
// locks its temporary file from creation to rename, so one that can be
// locked is a leftover, unless it is empty and new (a saver between
// creating and locking it).
void removeLeftoverTemporaries(const std::string& file) {
  const std::string folder = parentFolder(file);
  const size_t slash = file.rfind('/');
  const std::string prefix = (slash == std::string::npos ? file : file.substr(slash + 1)) + ".tmp.";
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    const bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_size > 0 || st.st_mtime + 5 < now) &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) unlinkat(dirfd(d), e->d_name, 0);
    close(fd);
  }
  closedir(d);
}

// Writes the whole file beside the old one and renames it into place.
bool saveFile(const std::string& file, const std::string& bytes) {
  std::string folder = parentFolder(file);
  if (!makeFolders(folder)) return false;
  std::string tmp = file + ".tmp.XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = flock(fd, LOCK_EX) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
  if (ok && rename(tmp.c_str(), file.c_str()) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return false;
  }
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  removeLeftoverTemporaries(file);
  return true;
}

// Writes `bytes` to a new file `to`; 1 written, 0 `to` exists, -1 failed.
int writeNewFile(const std::string& to, const std::string& bytes) {
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  bool ok = writeAll(fd, bytes) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(to.c_str());
  return ok ? 1 : -1;
}

// Moves `from` to `to` unless `to` exists. 1 moved, 0 `to` exists, -1 failed.
int moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the no-replace rename: a hard link refuses an
  // existing name just the same.
  if (link(from.c_str(), to.c_str()) == 0) return unlink(from.c_str()) == 0 ? 1 : -1;
  if (errno == EEXIST) return 0;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return 0;
  return rename(from.c_str(), to.c_str()) == 0 ? 1 : -1;
}

// Keeps the file as it was under "<file>.bad" (or ".bad.1", ...; none is
// overwritten): moved there, or with `bytes` a copy written there. The name
// used, empty when that failed.
std::string keepAsBad(const std::string& file, const std::string* bytes) {
  for (int n = 0; n < kMaxBadCopies; ++n) {
    std::string bad = file + ".bad";
    if (n) bad += '.' + std::to_string(n);
    int r = bytes ? writeNewFile(bad, *bytes) : moveWithoutReplacing(file, bad);
    if (r == 1) return bad;
    if (r < 0) return "";
  }
  return "";
}

// "line 7", "lines 3, 7 and 9", the first ten and how many more.
std::string lineList(const std::vector<size_t>& lines) {
  constexpr size_t kShown = 10;
  std::string out = lines.size() == 1 ? "line " : "lines ";
  const size_t shown = std::min(lines.size(), kShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += i + 1 == shown && lines.size() <= kShown ? " and " : ", ";
    out += std::to_string(lines[i]);
  }
  if (lines.size() > kShown) out += " and " + std::to_string(lines.size() - kShown) + " more";
  return out;
}

void report(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

enum class ReadResult { Absent, Read, Unreadable, TooLarge };

ReadResult readWholeFile(const std::string& file, std::string& bytes) {
  int fd = OpenDataFile(file);
  if (fd < 0) return errno == ENOENT ? ReadResult::Absent : ReadResult::Unreadable;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ReadResult::Unreadable;
  }
  if (st.st_size > kMaxFileBytes) {
    close(fd);
    return ReadResult::TooLarge;
  }
  bytes.clear();
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadResult::Unreadable;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (static_cast<off_t>(bytes.size()) > kMaxFileBytes) {
      close(fd);
      return ReadResult::TooLarge;
    }
  }
  close(fd);
  return ReadResult::Read;
}

// (Re)reads the tree from the file. Called with the lock held and no
// handle open; unsaved changes to the same file are kept instead.
void loadLocked(Store& s) {
  std::string file = registryFile();
  if (s.loaded && s.dirty && file == s.file) return;
  s.file = file;
  s.loaded = true;
  s.dirty = false;
  s.saveBlocked = false;
  s.keys.clear();
  std::string bytes;
  ReadResult r = readWholeFile(file, bytes);
  if (r == ReadResult::Absent) return;
  if (r == ReadResult::Unreadable) {
    // Never replace a file we could not look at.
    s.saveBlocked = true;
    if (s.reportedUnreadable != file)
      report(file + ": not a readable regular file; the settings are neither read from it nor saved to it");
    s.reportedUnreadable = file;
    return;
  }
  if (r == ReadResult::TooLarge) {
    const std::string bad = keepAsBad(file, nullptr);
    if (bad.empty()) s.saveBlocked = true;
    report(file + ": larger than a settings file can be; " +
           (bad.empty() ? "left as it is" : "set aside as " + bad) + ", starting from the first-run settings");
    return;
  }
  bool whole = true;
  std::u16string text = decodeFileText(bytes, whole);
  std::vector<size_t> skipped;
  parseRegText(text, s.keys, skipped);
  // A file cut inside its last character: that line is not whole.
  if (!whole && (skipped.empty() || skipped.back() != lastLineNumber(text))) skipped.push_back(lastLineNumber(text));
  if (skipped.empty()) return;
  // The file will be saved without the lines that could not be read; it is
  // first kept as it was, and never replaced when that fails.
  const std::string bad = keepAsBad(file, &bytes);
  if (bad.empty()) s.saveBlocked = true;
  s.dirty = !bad.empty();
  report(file + ": " + lineList(skipped) + (skipped.size() == 1 ? " is" : " are") +
         " not understood and skipped, everything else is used; " +
         (bad.empty() ? "the file is left as it is" : "the file as it was is kept as " + bad));
}

LONG saveLocked(Store& s) {
  if (!s.dirty) return ERROR_SUCCESS;
  if (s.saveBlocked || !saveFile(s.file, serialize(s.keys))) return ERROR_CANTWRITE;
  s.dirty = false;
  return ERROR_SUCCESS;
}

// Folded path of an open key; nullopt for an unknown handle.
std::optional<std::u16string> keyPathOf(Store& s, HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER) return folded(kRootName);
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(hKey));
  if (it == s.handles.end()) return std::nullopt;
  return it->second;
}

// Checks a sub-key path and appends it to `base`; 0 or an error code.
LONG joinSubKey(LPCWSTR subKey, std::u16string& foldedPath, std::u16string* displayPath) {
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::u16string_view sub(subKey);
  std::vector<std::u16string_view> parts;
  if (!splitPath(sub, parts)) return ERROR_BAD_PATHNAME;
  for (auto part : parts) {
    if (part.size() > kMaxKeyComponentChars || hasLineBreak(part)) return ERROR_INVALID_PARAMETER;
    foldedPath += u'\\' + folded(part);
    if (displayPath) *displayPath += u'\\' + std::u16string(part);
  }
  return ERROR_SUCCESS;
}

bool keyExists(Store& s, const std::u16string& foldedPath) {
  return foldedPath == folded(kRootName) || s.keys.count(foldedPath) != 0;
}

HKEY newHandle(Store& s, const std::u16string& foldedPath) {
  uintptr_t id = s.nextHandle;
  s.nextHandle += 4;
  s.handles[id] = foldedPath;
  return reinterpret_cast<HKEY>(id);
}

Key* keyOf(Store& s, const std::u16string& foldedPath, bool create) {
  auto it = s.keys.find(foldedPath);
  if (it != s.keys.end()) return &it->second;
  if (!create) return nullptr;
  Key& k = s.keys[foldedPath];
  k.path = kRootName;  // only the root can be missing while a handle is open
  return &k;
}

std::u16string valueNameOf(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// What a call on a key starts with: the store locked for the call, read
// from its file first when `fromFile` says so, and the folded path of the
// key (none: a handle the store does not know).
enum class ReadStore { WhenNoKeyOpen, WhenNotRead };
struct KeyCall {
  KeyCall(HKEY hKey, ReadStore fromFile) : s(store()), guard(s.lock) {
    if (fromFile == ReadStore::WhenNoKeyOpen ? s.handles.empty() : !s.loaded) loadLocked(s);
    path = keyPathOf(s, hKey);
  }
  Store& s;
  std::lock_guard<std::mutex> guard;
  std::optional<std::u16string> path;
};

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey, ReadStore::WhenNoKeyOpen);
  Store& s = call.s;
  if (!call.path) return ERROR_INVALID_HANDLE;
  std::u16string path = *call.path;
  if (LONG err = joinSubKey(lpSubKey, path, nullptr)) return err;
  if (!keyExists(s, path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = newHandle(s, path);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey, ReadStore::WhenNoKeyOpen);
  Store& s = call.s;
  const auto& base = call.path;
  if (!base) return ERROR_INVALID_HANDLE;
  std::u16string path = *base;
  std::u16string display = base == folded(kRootName) ? std::u16string(kRootName) : s.keys[*base].path;
  if (LONG err = joinSubKey(lpSubKey, path, &display)) return err;
  bool existed = keyExists(s, path);
  if (!existed) {
    addKeyWithParents(s.keys, display);
    s.dirty = true;
  }
  if (lpdwDisposition) *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *phkResult = newHandle(s, path);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, BYTE* lpData,
                      LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey, ReadStore::WhenNotRead);
  if (!call.path) return ERROR_INVALID_HANDLE;
  Key* key = keyOf(call.s, *call.path, false);
  Value* v = key ? key->find(valueNameOf(lpValueName)) : nullptr;
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  auto size = static_cast<DWORD>(v->data.size());
  if (!lpcbData) return ERROR_SUCCESS;
  if (!lpData) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (size) memcpy(lpData, v->data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::u16string name = valueNameOf(lpValueName);
  if (name.size() > kMaxNameChars || hasLineBreak(name)) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey, ReadStore::WhenNotRead);
  Store& s = call.s;
  if (!call.path) return ERROR_INVALID_HANDLE;
  Key* key = keyOf(s, *call.path, true);
  std::vector<BYTE> data(lpData, lpData + cbData);
  if (Value* v = key->find(name)) {
    if (v->type == dwType && v->data == data) return ERROR_SUCCESS;
    v->type = dwType;
    v->data = std::move(data);
  } else {
    key->values.push_back(Value{name, dwType, std::move(data)});
  }
  s.dirty = true;
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  KeyCall call(hKey, ReadStore::WhenNotRead);
  Store& s = call.s;
  if (!call.path) return ERROR_INVALID_HANDLE;
  Key* key = keyOf(s, *call.path, false);
  if (!key) return ERROR_FILE_NOT_FOUND;
  std::u16string name = valueNameOf(lpValueName);
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (sameName(it->name, name)) {
      key->values.erase(it);
      s.dirty = true;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegFlushKey(HKEY hKey) {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!keyPathOf(s, hKey)) return ERROR_INVALID_HANDLE;
  if (!s.loaded) return ERROR_SUCCESS;
  return saveLocked(s);
}

LONG RegCloseKey(HKEY hKey) {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  if (hKey != HKEY_CURRENT_USER && s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) == 0)
    return ERROR_INVALID_HANDLE;
  if (!s.loaded) return ERROR_SUCCESS;
  return saveLocked(s);
}
