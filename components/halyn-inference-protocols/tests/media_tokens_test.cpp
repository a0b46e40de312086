#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "halyn/core/json.hpp"
#include "halyn/inference/media_tokens/media_tokens.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace media_tokens_test {

using halyn_inference::media_tokens::content_block_media_tokens;
using halyn_inference::media_tokens::messages_history_tokens;
using halyn_inference::media_tokens::request_media_and_history_tokens;
using halyn_inference::media_tokens::tool_defs_tokens;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using halyn_testing::ScratchDir;
namespace cb = halyn_inference_types::content_block;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A sparse file of `bytes`: the estimate only asks for its size.
std::string sized_file(const ScratchDir& scratch, const std::string& name, std::uintmax_t bytes) {
  const auto path = scratch / name;
  { std::ofstream created(path); }
  std::filesystem::resize_file(path, bytes);
  return path.string();
}

class MediaTokens : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::string missing = (scratch / "missing.mp4").string();
  std::string empty = sized_file(scratch, "empty.mp4", 0);
  std::string two_seconds = sized_file(scratch, "two.mp4", 375'000);
  std::string tiny = sized_file(scratch, "tiny.mp4", 100);
  std::string million = sized_file(scratch, "million.wav", 1'000'000);
};

TEST_F(MediaTokens, ChargesEachBlockKind) {
  const auto link = scratch / "link.mp4";
  std::filesystem::create_symlink(two_seconds, link);
  const auto fifo = scratch / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    ContentBlock block;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"text is counted by the callers", cb::Text{"hello world"}, 0},
      {"image base64", cb::ImageBase64{"AAAA", "image/png"}, 258},
      {"image url", cb::ImageUrl{"https://example.com/a.png", "auto"}, 258},
      // video files: 187,500 bytes a second, 60 s when the size is unknown
      {"missing video, no sampling", cb::VideoPath{missing, std::nullopt, std::nullopt}, 15780},
      {"missing video at 2 fps", cb::VideoPath{missing, 2.0f, std::nullopt}, 30960},
      {"missing video, 8 frames at most", cb::VideoPath{missing, std::nullopt, 8}, 2064},
      {"empty video", cb::VideoPath{empty, std::nullopt, std::nullopt}, 0},
      {"empty video whatever the rate", cb::VideoPath{empty, 30.0f, 100}, 0},
      {"two-second video", cb::VideoPath{two_seconds, std::nullopt, std::nullopt}, 2 * 263},
      {"a link is followed to its file", cb::VideoPath{link.string(), std::nullopt, std::nullopt}, 2 * 263},
      {"a FIFO is not waited on: size 0", cb::VideoPath{fifo.string(), std::nullopt, std::nullopt}, 0},
      {"a short video lasts a second", cb::VideoPath{tiny, std::nullopt, std::nullopt}, 263},
      {"more frames allowed than seconds", cb::VideoPath{two_seconds, std::nullopt, 8}, 2 * 258},
      // video URLs: 60 s
      {"url at 0.5 fps", cb::VideoUrl{"u", 0.5f, std::nullopt}, 7740},
      {"url at 0 fps: one frame", cb::VideoUrl{"u", 0.0f, std::nullopt}, 258},
      {"url at a NaN rate: one frame", cb::VideoUrl{"u", kNaN, std::nullopt}, 258},
      {"url at a negative rate: one frame", cb::VideoUrl{"u", -3.0f, std::nullopt}, 258},
      {"url rate capped by frames", cb::VideoUrl{"u", 2.0f, 10}, 2580},
      {"url rounded up in double precision", cb::VideoUrl{"u", 0.1f, std::nullopt}, 7 * 258},
      {"url at a huge rate saturates", cb::VideoUrl{"u", 3.0e38f, std::nullopt},
       std::numeric_limits<std::uint64_t>::max()},
      {"url at a huge rate, capped", cb::VideoUrl{"u", 3.0e38f, 4}, 4 * 258},
      // video base64: 250,000 characters a second
      {"video base64 of 3 characters", cb::VideoBase64{"AAA", "video/mp4", std::nullopt, std::nullopt}, 0},
      {"video base64 of 4 characters", cb::VideoBase64{"AAAA", "video/mp4", std::nullopt, std::nullopt}, 263},
      {"video base64 of two seconds",
       cb::VideoBase64{std::string(500'000, 'A'), "video/mp4", std::nullopt, std::nullopt}, 2 * 263},
      // audio: 32 a second at 16,000 bytes a second
      {"audio base64 of 3 characters", cb::AudioBase64{"AAA", "audio/wav", std::nullopt}, 0},
      {"audio base64 of 4 characters", cb::AudioBase64{"AAAA", "audio/wav", std::nullopt}, 32},
      {"audio base64 of 3 s of bytes", cb::AudioBase64{std::string(64'000, 'A'), "audio/wav", std::nullopt}, 96},
      {"audio file of a million bytes", cb::AudioPath{million, std::nullopt}, 1984},
      {"empty audio file", cb::AudioPath{empty, std::nullopt}, 0},
      {"missing audio file", cb::AudioPath{missing, std::nullopt}, 1920},
      {"audio url", cb::AudioUrl{"u", 16000}, 1920},
  };
  for (const auto& c : cases) EXPECT_EQ(content_block_media_tokens(c.block), c.tokens) << c.name;
}

TEST_F(MediaTokens, HistoryCountsTextBytesAndMediaOfMultimodalTurnsAndJsonOfTheRest) {
  const Message multimodal = Message::UserMultimodal{{cb::Text{"0123456789"}, cb::ImageUrl{"u", "auto"}}};
  const Message user = Message::User{"hi"};  // {"role":"user","content":"hi"}: 30 bytes
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"no messages", {}, 0},
      {"10 text bytes round up to 3, the image adds its charge", {multimodal}, 3 + 258},
      {"a user turn by its compact JSON", {user}, 8},
      {"summed over the turns", {user, multimodal, user}, 8 + 261 + 8},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_history_tokens(c.messages), c.tokens) << c.name;
}

TEST_F(MediaTokens, ToolListsCountTheirCompactArray) {
  auto tool = halyn_core::json::parse(R"({ "name" : "x" })");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool_defs_tokens({}), 0u);
  EXPECT_EQ(tool_defs_tokens({*tool}), 4u);            // [{"name":"x"}]: 14 bytes
  EXPECT_EQ(tool_defs_tokens({*tool, *tool}), 7u);     // 27 bytes
}

TEST_F(MediaTokens, RequestMediaAndHistoryAddsBothAndCountsAbsentListsAsNothing) {
  const std::vector<ContentBlock> images = {cb::ImageBase64{"AAAA", "image/png"},
                                            cb::AudioPath{million, std::nullopt}};
  const std::vector<Message> messages = {Message::UserMultimodal{{cb::Text{"0123456789"}}}};
  EXPECT_EQ(request_media_and_history_tokens(std::nullopt, std::nullopt), 0u);
  EXPECT_EQ(request_media_and_history_tokens(images, std::nullopt), 258u + 1984u);
  EXPECT_EQ(request_media_and_history_tokens(std::nullopt, messages), 3u);
  EXPECT_EQ(request_media_and_history_tokens(images, messages), 258u + 1984u + 3u);
}

}  // namespace media_tokens_test
