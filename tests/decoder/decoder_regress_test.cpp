// Inputs the decoder fuzzer once found faults with (tests/decoder/regress),
// run again through the same paths: the raw parsers, the front-end frame
// walk with its invariants, and the whole decoder with the frame check off
// and on. Any sanitizer report or broken invariant fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/decoder_frame_walk.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> regressionInputs() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(TARVO_SOURCE_DIR) / "tests/decoder/regress", ec))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(DecoderRegressionTest, FuzzerFindingsStayFixed) {
  const std::vector<std::string> files = regressionInputs();
  ASSERT_FALSE(files.empty()) << "tests/decoder/regress holds the fuzzer's findings";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> data = testsupport::readFile(path);
    ASSERT_FALSE(data.empty());
    decoderfuzz::parseRaw(data.data(), data.size());
    decoderfuzz::walkFrames(data.data(), data.size());
    decoderfuzz::decodeWhole(data.data(), data.size(), false);
    decoderfuzz::decodeWhole(data.data(), data.size(), true);
  }
}

}  // namespace
