/*
 * Reads a file's tags and length through TagLib's generic file object, then opens the file again
 * by its type to look for an ID3v2 picture. That picture's bytes are hashed into a file name in
 * the cache folder, and the bytes are written only when the name is not there yet. Nothing is kept
 * in memory between calls; the cache folder is the only shared state. The URL functions mirror
 * each other, one escaping a path and the other decoding it.
 */
#include "player/mpris/track_tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

std::string baseName(const std::string& path) {
  // Only the last extension goes: "01.Intro.mp3" gives "01.Intro", while ".mp3" stays whole rather
  // than becoming empty.
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The front cover of an ID3v2 tag, else its first picture.
const TagLib::ID3v2::AttachedPictureFrame* coverOf(TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return nullptr;
  const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
  const TagLib::ID3v2::AttachedPictureFrame* first = nullptr;
  for (TagLib::ID3v2::Frame* f : frames) {
    // A frame listed under this ID need not be of the picture class, so the cast can give null.
    // Empty pictures are skipped so that they cannot become the fallback.
    auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
    if (picture == nullptr || picture->picture().isEmpty()) continue;
    if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) return picture;
    if (first == nullptr) first = picture;
  }
  return first;
}

std::string hexDigest(const TagLib::ByteVector& bytes) {
  // FNV-1a: the same picture, in any track, is saved once.
  uint64_t h = 1469598103934665603ull;
  for (unsigned i = 0; i < bytes.size(); ++i) {
    // Without the cast a negative char would be sign-extended and change the upper bits of the
    // hash too.
    h ^= static_cast<uint8_t>(bytes[i]);
    h *= 1099511628211ull;
  }
  // Sixteen zero-padded hex digits and the terminator.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Saves the picture (written whole under a temporary name, then renamed)
// and answers its URL; empty when it cannot be saved.
std::string saveCover(const TagLib::ID3v2::AttachedPictureFrame& frame) {
  const std::string folder = CoverArtFolder();
  if (folder.empty()) return std::string();
  const TagLib::ByteVector& bytes = frame.picture();
  const std::string mime = frame.mimeType().to8Bit();
  const char* ext = mime == "image/png" ? ".png" : mime == "image/gif" ? ".gif" : ".jpg";
  const std::string path = folder + "/" + hexDigest(bytes) + ext;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // An error here is not examined: without the folder the stream below fails to open, and that
    // is caught.
    fs::create_directories(folder, ec);
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
      // The inner block closes the stream before the rename. The flush brings a late write error,
      // such as a full disk, into the stream's state before it is tested.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.flush();
      if (!out) {
        fs::remove(temp, ec);
        return std::string();
      }
    }
    fs::rename(temp, path, ec);
    if (ec) {
      fs::remove(temp, ec);
      return std::string();
    }
  }
  return FileUrl(path);
}

std::string coverUrl(const std::string& hostPath) {
  std::string ext = fs::path(hostPath).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const TagLib::ID3v2::AttachedPictureFrame* cover = nullptr;
  if (ext == ".mp3") {
    TagLib::MPEG::File file(hostPath.c_str(), false);
    if (file.isValid() && file.hasID3v2Tag()) cover = coverOf(file.ID3v2Tag());
    // The frame belongs to the tag inside `file`, so it must be saved before `file` goes out of
    // scope.
    return cover != nullptr ? saveCover(*cover) : std::string();
  }
  if (ext == ".wav") {
    TagLib::RIFF::WAV::File file(hostPath.c_str(), false);
    if (file.isValid() && file.hasID3v2Tag()) cover = coverOf(file.ID3v2Tag());
    return cover != nullptr ? saveCover(*cover) : std::string();
  }
  return std::string();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TrackTags ReadTrackTags(const std::string& hostPath) {
  TrackTags t;
  TagLib::FileRef file(hostPath.c_str(), true, TagLib::AudioProperties::Average);
  if (!file.isNull() && file.tag() != nullptr) {
    const TagLib::Tag& tag = *file.tag();
    t.title = utf8(tag.title());
    t.artist = utf8(tag.artist());
    t.album = utf8(tag.album());
    t.trackNumber = tag.track();
  }
  // Widened before multiplying, since a 32-bit product would overflow for tracks longer than about
  // 35 minutes.
  if (!file.isNull() && file.audioProperties() != nullptr)
    t.lengthMicros = static_cast<int64_t>(file.audioProperties()->lengthInMilliseconds()) * 1000;
  // Covers both an unreadable file and a readable one whose title is blank.
  if (t.title.empty()) t.title = baseName(hostPath);
  t.artUrl = coverUrl(hostPath);
  return t;
}

std::string CoverArtFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative value is passed over, as it would tie the folder to the working directory.
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/qmtarvo/art";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/qmtarvo/art";
  return std::string();
}

std::string FileUrl(const std::string& hostPath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned bytes keep c >> 4 within 0..15, the range of kHex. A space (0x20) becomes "%20".
  for (unsigned char c : hostPath) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool PathOfFileUrl(const std::string& url, std::string& hostPath) {
  std::string rest;
  if (url.rfind("file:///", 0) == 0) {
    // Dropping 7 characters, or 16 with "localhost", leaves the path's leading slash in place.
    rest = url.substr(7);
  } else if (url.rfind("file://localhost/", 0) == 0) {
    rest = url.substr(16);
  } else {
    return false;
  }
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    // Both digits must exist: "/a%4" is refused, "/a%41" gives "/aA".
    if (i + 2 >= rest.size()) return false;
    const int hi = hexValue(rest[i + 1]);
    const int lo = hexValue(rest[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const char c = static_cast<char>(hi << 4 | lo);
    // A zero byte would cut the path short wherever it is used as a C string.
    if (c == 0) return false;
    out += c;
    i += 2;
  }
  // Assigned only after the whole URL has decoded, so a failure leaves the caller's string
  // untouched.
  hostPath = out;
  return true;
}
