// The media library at its limit: the folder scan of 4094 files in nested
// folders, LoadTrackList with FillTrackListView of 4094 entries on the real
// (hidden) list view, and a sort by each key over 4094 items. Each figure
// is printed with a peer measured in the same run on the same files: the
// scan against a bare std::filesystem walk, the sorts against std::sort of
// the same entries with the same comparator (the view's own work is the
// difference). Goals: the load under 100 ms, a sort under 30 ms.
// The library works on the areas of a PlayerState of the benchmark's own.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/commctrl/commctrl.h"
#include "platform/kernel/files.h"
#include "platform/kernel/threads.h"
#include "platform/window/window.h"
#include "platform/kernel/wstr.h"
#include "player/core/player_state.h"
#include "player/library/load.h"
#include "player/library/scan.h"
#include "player/library/track_list_view.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 4094;
constexpr int kRuns = 5;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best of kRuns timings of f, each after an untimed prepare().
template <class P, class F>
double best(P&& prepare, F&& f) {
  double b = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    f();
    b = std::min(b, msSince(start));
  }
  return b;
}
template <class F>
double best(F&& f) {
  return best([] {}, f);
}

LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) return OnTrackListNotify(wParam, lParam, DefWindowProcW(window, message, wParam, lParam));
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tarvo-bench-library-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  // 4094 files: 26 artists, each 9 albums of 17 or 18 tracks; names with
  // brackets for half of them, sizes spread over 0..10 MB.
  int made = 0;
  for (int a = 0; made < kFiles; ++a) {
    for (int b = 0; b < 9 && made < kFiles; ++b) {
      const fs::path dir = fs::path(root) / "Music" / ("Artist " + std::string(1, static_cast<char>('A' + a % 26)) +
                                                      std::to_string(a)) / ("Album " + std::to_string(b));
      fs::create_directories(dir);
      for (int t = 0; t < 18 && made < kFiles; ++t, ++made) {
        const std::string name = (made % 2 ? "[Live " + std::to_string(made % 97) + "] " : std::string()) +
                                 "Track " + std::to_string((made * 7919) % 10007) + ".mp3";
        std::ofstream out(dir / name, std::ios::binary);
        out.seekp((made * 2654435761u) % 10485760u);
        out.put('\0');
      }
    }
  }
  setenv("QMTARVO_ROOT", root.c_str(), 1);
  setenv("QMTARVO_VIDEO", "offscreen", 1);
  setenv("QMTARVO_REGISTRY", (root + "/none.reg").c_str(), 1);
  ReloadDeviceRoot();
  static PlayerState p;  // static: the list view keeps its areas
  LoadSettings(p);
  p.settings.recurseOn = 1;

  const double walk = best([&] {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root + "/Music"))
      if (e.is_regular_file() && e.path().extension() == ".mp3") n += e.file_size() > 0;
    if (n == 0) std::abort();
  });
  const double scan = best([&] {
    FreeTrackList(&p.list.trackList);
    ScanFolder(&p.list.trackList, u"/Music/*.mp3", true);
  });
  std::printf("entries: %u\n", p.list.trackList.count.load());
  std::printf("scan of %d files:      %8.2f ms   (filesystem walk %.2f ms, ratio %.2f)\n", kFiles, scan, walk,
              scan / walk);

  InitCommonControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.lpszClassName = u"qmTarvo";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"qmTarvo", u"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  p.ui.mainWindow = window;
  if (window == nullptr || CreateTrackListView(window, p.library) != 0) return 1;
  wcscpy(p.settings.fileMask[kModeMp3], u"/Music/*.mp3");
  const double load = best([&] { LoadTrackList(p.library, 0); });
  std::printf("LoadTrackList + fill:  %8.2f ms   for %d items (goal < 100 ms: %s)\n", load, TrackItemCount(),
              load < 100 ? "met" : "missed");

  std::vector<LPARAM> entries;
  for (uint32_t i = 0; i < p.list.trackList.count; ++i)
    entries.push_back(reinterpret_cast<LPARAM>(TrackListEntry(p.list.trackList, i)));
  // Half of the queue unticked, so that the queue order has both kinds.
  for (int32_t i = 0; i < TrackItemCount(); i += 2) SetItemCheckState(i, 1);
  struct Key {
    const char* name;
    int32_t key;
  } keys[] = {{"name (Q T)", kSortName},
              {"bracketed (Q A)", kSortBracketed},
              {"queue (Q #)", kSortQueue},
              {"size (Q S)", kSortName | kSortBySize}};
  std::vector<uint32_t> queueNumbers(p.list.trackList.count, 0);
  for (int32_t i = 0; i < TrackItemCount(); ++i) queueNumbers[EntryOfItem(i)->index] = QueueNumberOf(i);
  auto queueOf = [&](LPARAM e) {
    const uint32_t n = queueNumbers[reinterpret_cast<const TrackEntry*>(e)->index];
    return n != 0 ? n : 9999u;
  };
  for (const Key& k : keys) {
    // Each timed sort starts from another order: by size for the name
    // keys, by name for the size key.
    const int32_t other = (k.key & kSortBySize) != 0 ? kSortName : kSortName | kSortBySize;
    const double view = best([&] { SortTrackListView(other); }, [&] { SortTrackListView(k.key); });
    const double bare = best([&] {
      std::vector<LPARAM> v = entries;
      std::stable_sort(v.begin(), v.end(), [&](LPARAM a, LPARAM b) {
        return k.key == kSortQueue ? queueOf(a) < queueOf(b) : CompareTrackItems(a, b, k.key) < 0;
      });
    });
    std::printf("sort by %-16s %8.2f ms   (std::stable_sort of the entries %.2f ms, ratio %.2f; goal < 30 ms: %s)\n",
                k.name, view, bare, view / bare, view < 30 ? "met" : "missed");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
