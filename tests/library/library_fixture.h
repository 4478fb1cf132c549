// A device root in a scratch folder, with helpers that make files of given
// sizes, and a clean track list before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/wstr.h"
#include "player/core/player_state.h"
#include "player/library/playlist.h"
#include "player/library/scan.h"
#include "tests/support/support.h"

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::scratchDir() + "/root";
    std::filesystem::create_directories(root_);
    setenv("QMTARVO_ROOT", root_.c_str(), 1);
    ReloadDeviceRoot();
    FreeTrackList(&list());
    FreePlaylist(thePlayer().list.playlist);
    thePlayer().settings.recurseOn = 1;
  }
  void TearDown() override {
    FreeTrackList(&list());
    FreePlaylist(thePlayer().list.playlist);
    unsetenv("QMTARVO_ROOT");
    ReloadDeviceRoot();
  }
  static TrackList& list() { return thePlayer().list.trackList; }

  // A file of `bytes` bytes at `relative` inside the root (folders made).
  void MakeFile(const std::string& relative, size_t bytes = 0) {
    const std::filesystem::path p = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    if (bytes > 0) {
      out.seekp(static_cast<std::streamoff>(bytes - 1));
      out.put('\0');
    }
  }
  void WriteText(const std::string& relative, const std::string& text) {
    const std::filesystem::path p = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // The paths of the list in list order, as UTF-8.
  static std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list().count; ++i) out.push_back(Utf16ToUtf8(TrackListEntry(list(), i)->path));
    return out;
  }
  static DWORD Scan(const char16_t* pattern) { return ScanFolder(&list(), pattern, thePlayer().settings.recurseOn != 0); }

  std::string root_;
};
