// `cmake --install` and `cpack -G DEB` from the build tree: what lands
// under the prefix, and the package's programs run from its unpacked tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// Tests what a user receives, in two ways: it installs the build tree under a scratch prefix and
// inspects the files, then packs a Debian package, unpacks it without installing it and runs its
// programs. Both tests walk this one list, and the first also demands that bin/ holds exactly
// these names, so a program added to or dropped from the install must be changed here too. The
// helpers below fetch file text, run the install and decode image headers.
const std::vector<std::string> kPrograms = {"qmtarvo",        "qmtarvos",       "qmtarvoinst", "qmtarvo-play",
                                            "qmtarvo-decode", "qmtarvo-mp3dec", "qmtarvo-ctl"};

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// search in the caller and not as an exception.
std::string text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The prefix is quoted because the caller's path contains blanks. A failed install is reported
// with EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
std::string installInto(const std::string& prefix) {
  std::string out;
  const int rc = testsupport::runCapture("cmake --install " + testsupport::shellQuote(TARVO_BUILD_DIR) +
                                             " --prefix " + testsupport::shellQuote(prefix) + " 2>&1",
                                         out);
  EXPECT_EQ(0, rc) << out;
  return out;
}

// Width, height and colour type from a PNG file's header chunk.
struct PngHeader {
  // These defaults match no real image, so a file that is not a PNG fails the caller's size and
  // colour checks.
  uint32_t width = 0, height = 0;
  int colourType = -1;
};

// A PNG starts with an 8-byte signature, then the IHDR chunk: length at 8, type at 12, width at
// 16, height at 20, bit depth at 24 and colour type at 25. Hence at least 26 bytes are needed.
PngHeader pngHeader(const std::string& path) {
  const std::vector<uint8_t> b = testsupport::readFile(path);
  PngHeader h;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test must come first: it keeps the later reads, up to byte 25, inside the vector.
  if (b.size() < 26 || !std::equal(kSignature, kSignature + 8, b.begin()) || std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
    return h;
  // PNG numbers are big-endian: the bytes 00 00 01 00 give 256. Widening to 32 bits before the
  // shift keeps a top byte of 0x80 or more out of an int's sign bit.
  const auto be32 = [&](size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  h.width = be32(16);
  h.height = be32(20);
  h.colourType = b[25];
  return h;
}

TEST(InstallTree, HoldsTheProgramsDesktopEntryIconsManualPagesReadmeAndUserUnit) {
  // The blanks in the prefix put the quoting to the test, both in the install command and in the
  // unit's ExecStart line below.
  const std::string prefix = testsupport::scratchDir() + "/prefix with blank";
  installInto(prefix);
  for (const std::string& p : kPrograms) {
    const fs::path bin = fs::path(prefix) / "bin" / p;
    ASSERT_TRUE(fs::is_regular_file(bin)) << bin;
    EXPECT_NE(fs::perms::none, fs::status(bin).permissions() & fs::perms::owner_exec) << bin;
    const std::string page = prefix + "/share/man/man1/" + p + ".1";
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    // A roff page of that program, with its name line.
    const std::string man = text(page);
    EXPECT_NE(std::string::npos, man.find(".TH \"" + p + "\" \"1\"")) << page;
    EXPECT_NE(std::string::npos, man.find(p + " - ")) << page;
  }
  // Nothing but the programs in bin/ (no test or build helper).
  std::set<std::string> bins;
  for (const auto& e : fs::directory_iterator(fs::path(prefix) / "bin")) bins.insert(e.path().filename());
  // Comparing whole sets catches an extra file as well as a missing one.
  EXPECT_EQ(std::set<std::string>(kPrograms.begin(), kPrograms.end()), bins);

  const std::string desktop = prefix + "/share/applications/qmtarvo.desktop";
  // The validator is optional; the text checks after it run either way.
  if (testsupport::haveProgram("desktop-file-validate")) {
    std::string out;
    EXPECT_EQ(0, testsupport::runCapture("desktop-file-validate " + testsupport::shellQuote(desktop) + " 2>&1", out))
        << out;
    // Silence is required besides exit status 0, so a mere warning fails as well.
    EXPECT_EQ("", out);
  }
  const std::string entry = text(desktop);
  // The newlines on both sides make this match a whole line; Exec with an argument after the name,
  // for instance, would not pass.
  EXPECT_NE(std::string::npos, entry.find("\nStartupWMClass=qmtarvo\n")) << entry;
  EXPECT_NE(std::string::npos, entry.find("\nIcon=qmtarvo\n")) << entry;
  EXPECT_NE(std::string::npos, entry.find("\nExec=qmtarvo\n")) << entry;

  for (uint32_t size : {48u, 128u, 256u}) {
    const std::string dim = std::to_string(size) + "x" + std::to_string(size);
    const PngHeader h = pngHeader(prefix + "/share/icons/hicolor/" + dim + "/apps/qmtarvo.png");
    EXPECT_EQ(size, h.width) << dim;
    EXPECT_EQ(size, h.height) << dim;
    EXPECT_EQ(6, h.colourType) << dim << ": RGBA, for the transparent corners";
  }

  EXPECT_EQ(text(std::string(TARVO_SOURCE_DIR) + "/README.md"), text(prefix + "/share/doc/tarvo/README.md"));

  const std::string unit = text(prefix + "/lib/systemd/user/qmtarvos.service");
  // The program path must stand in double quotes, or systemd would split it at the blanks of this
  // prefix.
  EXPECT_NE(std::string::npos, unit.find("\nExecStart=\"" + prefix + "/bin/qmtarvos\" ")) << unit;
  EXPECT_NE(std::string::npos, unit.find(" -new\n")) << unit;
  EXPECT_NE(std::string::npos, unit.find("\nRestart=on-failure\n")) << unit;
  EXPECT_NE(std::string::npos, unit.find("\nWantedBy=default.target\n")) << unit;
}

TEST(DebianPackage, DependsOnTheLinkedLibrariesAndItsProgramsRunFromTheUnpackedTree) {
  TARVO_REQUIRE_PROGRAM("cpack");
  TARVO_REQUIRE_PROGRAM("dpkg-deb");
  TARVO_REQUIRE_PROGRAM("dpkg-shlibdeps");
  const std::string dir = testsupport::scratchDir();
  std::string out;
  // The package is configured by the build tree but written to the scratch folder, where the
  // search below looks for it.
  ASSERT_EQ(0, testsupport::runCapture("cpack -G DEB --config " + testsupport::shellQuote(std::string(TARVO_BUILD_DIR) + "/CPackConfig.cmake") +
                                           " -B " + testsupport::shellQuote(dir) + " 2>&1",
                                       out))
      << out;
  std::string deb;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".deb") deb = e.path();
  ASSERT_FALSE(deb.empty()) << out;
  // A result of 0 from rfind with start 0 means the name begins with this prefix.
  EXPECT_EQ(0u, fs::path(deb).filename().string().rfind("tarvo_", 0)) << deb;

  std::string depends;
  ASSERT_EQ(0, testsupport::runCapture("dpkg-deb -f " + testsupport::shellQuote(deb) + " Depends", depends));
  // dpkg-shlibdeps' findings: the libraries the programs link.
  for (const char* lib : {"libc6 ", "libstdc++6 ", "libsdl2-2.0-0 ", "libsdl2-image-2.0-0 ", "libfreetype6 ",
                          "libfontconfig1 ", "libgsm1 ", "libncursesw6 "})
    EXPECT_NE(std::string::npos, depends.find(lib)) << lib << " in " << depends;
  // A font package is no linked library, so dpkg-shlibdeps cannot find it; the packaging has to
  // name it itself.
  EXPECT_NE(std::string::npos, depends.find("fonts-dejavu-core")) << depends;

  const std::string root = dir + "/unpacked";
  // Extraction with -x runs no maintainer scripts and registers nothing with the system.
  ASSERT_EQ(0, testsupport::run("dpkg-deb -x " + testsupport::shellQuote(deb) + " " + testsupport::shellQuote(root)));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/lib/systemd/user/qmtarvos.service"));
  // Here the unit must name the final /usr/bin path, not the folder the package was staged or
  // unpacked in.
  EXPECT_NE(std::string::npos, text(root + "/usr/lib/systemd/user/qmtarvos.service").find("\nExecStart=\"/usr/bin/qmtarvos\" "));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/applications/qmtarvo.desktop"));
  for (const std::string& p : kPrograms) {
    const std::string bin = root + "/usr/bin/" + p;
    ASSERT_TRUE(fs::is_regular_file(bin)) << bin;
    // Every library the program needs is found on this system.
    std::string libs;
    EXPECT_EQ(0, testsupport::runCapture("ldd " + testsupport::shellQuote(bin) + " 2>&1", libs)) << libs;
    // The text is searched too, because ldd names an unresolved library in its output.
    EXPECT_EQ(std::string::npos, libs.find("not found")) << p << ":\n" << libs;
  }
  // Each program of the unpacked tree answers --version with its name and
  // the package's version, and leaves the current folder empty.
  std::string version;
  // The field is printed with a newline, which is stripped because the version goes into the
  // middle of an expected line below.
  ASSERT_EQ(0, testsupport::runCapture("dpkg-deb -f " + testsupport::shellQuote(deb) + " Version", version));
  while (!version.empty() && version.back() == '\n') version.pop_back();
  const std::string here = dir + "/here";
  fs::create_directories(here);
  for (const std::string& p : kPrograms) {
    std::string answer;
    // Input comes from /dev/null so that a program that reads it meets end of file instead of
    // waiting.
    EXPECT_EQ(0, testsupport::runCapture("cd " + testsupport::shellQuote(here) + " && " +
                                             testsupport::shellQuote(root + "/usr/bin/" + p) + " --version </dev/null 2>&1",
                                         answer))
        << p;
    // The match is exact and includes stderr, so one extra warning line fails it.
    EXPECT_EQ(p + " " + version + "\n", answer) << p;
  }
  EXPECT_TRUE(fs::is_empty(here));
}

}  // namespace
