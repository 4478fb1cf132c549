// The faces behind the drawing service's fonts are found through
// fontconfig. Each lookup runs in a child process of its own, since a
// process looks its faces up once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gdi/fonts.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

const char kWineTahoma[] = "/usr/share/wine/fonts/tahoma.ttf";
const char kDejaVuMono[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Exits 0 when `role` resolves to `expected`, else 1 after saying what it got.
void expectFace(gdi::FaceRole role, const std::string& expected) {
  const std::string got = gdi::FaceFile(role);
  if (got != expected) {
    std::fprintf(stderr, "role %d: got '%s', want '%s'\n", static_cast<int>(role), got.c_str(), expected.c_str());
    std::exit(1);
  }
}

TEST(FontLookup, TahomaFromWinesFolderAndDejaVuMonoFromTheSystem) {
  if (!fs::exists(kWineTahoma) || !fs::exists(kDejaVuMono)) GTEST_SKIP() << "fonts-wine or fonts-dejavu-core missing";
  EXPECT_EXIT(
      {
        expectFace(gdi::FaceRole::Regular, kWineTahoma);
        expectFace(gdi::FaceRole::Bold, "/usr/share/wine/fonts/tahomabd.ttf");
        expectFace(gdi::FaceRole::Mono, kDejaVuMono);
        expectFace(gdi::FaceRole::MonoBold, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FontLookup, TheUsersFontConfigurationIsFollowedAndNoOtherFamilyStandsIn) {
  if (!fs::exists(kWineTahoma) || !fs::exists(kDejaVuMono)) GTEST_SKIP() << "fonts-wine or fonts-dejavu-core missing";
  // A configuration whose only folder holds the monospaced face under
  // another file name: that copy is the one used, there is no bold of it
  // (the regular face does not stand in for it), and Tahoma still comes
  // from Wine's folder.
  const std::string dir = testsupport::scratchDir();
  fs::create_directories(dir + "/fonts");
  fs::copy_file(kDejaVuMono, dir + "/fonts/my-mono.ttf");
  std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                     << "<fontconfig><dir>" << dir << "/fonts</dir><cachedir>" << dir
                                     << "/cache</cachedir></fontconfig>\n";
  EXPECT_EXIT(
      {
        setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
        expectFace(gdi::FaceRole::Mono, dir + "/fonts/my-mono.ttf");
        expectFace(gdi::FaceRole::MonoBold, "");
        expectFace(gdi::FaceRole::Regular, kWineTahoma);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
