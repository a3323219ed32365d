// The JSON of every captured answer, compact and indented, against the output
// recorded in tests/data/mbus-json when it was first released: the writer
// and the decoder may get faster, the text a user sees must not change.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "frames.hpp"
#include "proto/mbus/decode.hpp"

namespace korvane::mbus {
namespace {

std::filesystem::path recordedDir() {
  return std::filesystem::path(KORVANE_TEST_DATA) / "mbus-json";
}

// The recorded text without its final line break; nullopt when there is none.
std::optional<std::string> recorded(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(DecodeFrameJSON, EveryCapturedAnswerAsRecorded) {
  size_t compared = 0;
  std::string buffer;  // reused, as cat and poll reuse theirs
  for (const std::string folder : {"meters", "errors", "unsupported"}) {
    for (const auto& path : test::corpusFiles(folder)) {
      SCOPED_TRACE(path.string());
      const test::ExactBytes frame(test::readFrame(path));
      const auto decoded = DecodeFrame(frame);
      const auto base = recordedDir() / folder / path.stem();
      const auto compact = recorded(base.string() + ".json");
      const auto indented = recorded(base.string() + ".indented.json");
      if (!decoded || !*decoded) {
        EXPECT_FALSE(compact || indented) << "recorded output for an answer that no longer decodes";
        continue;
      }
      ASSERT_TRUE(compact && indented) << "no recorded output";
      ASSERT_TRUE(json::writeTo(buffer, **decoded));
      EXPECT_EQ(buffer, *compact);
      ASSERT_TRUE(json::writeTo(buffer, **decoded, json::Layout::Indented));
      EXPECT_EQ(buffer, *indented);
      compared++;
    }
  }
  size_t recordings = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(recordedDir())) {
    if (entry.path().extension() == ".json") recordings++;
  }
  EXPECT_GT(compared, 0u);
  EXPECT_EQ(2 * compared, recordings);  // no recording left without its answer
}

}  // namespace
}  // namespace korvane::mbus
