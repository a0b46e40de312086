#include "halyn/inference/media_tokens/media_tokens.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/inference/media_tokens/counts.hpp"

namespace halyn_inference::media_tokens {

namespace saturating = halyn_core::saturating;
namespace {

namespace cb = halyn_inference_types::content_block;

// The size of the file `path` names (a final link followed), or none. The
// name is resolved with O_PATH, which reads nothing and waits for no FIFO
// peer; the size comes from the descriptor.
std::optional<std::uint64_t> media_file_size(halyn_core::FileSystem& fs, const std::string& path) {
  auto named = fs.open(halyn_core::kWorkingDirectory, path, O_PATH | O_CLOEXEC);
  if (!named) return std::nullopt;
  auto st = fs.stat(named->get());
  if (!st || st->st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st->st_size);
}

std::uint64_t duration_of(std::uint64_t amount, std::uint64_t per_second) {
  return std::max<std::uint64_t>(1, amount / per_second);
}

// The charge of `seconds` of video under the block's sampling settings.
std::uint64_t video_tokens(std::uint64_t seconds, std::optional<float> fps, std::optional<std::uint32_t> max_frames) {
  if (fps) {
    const double rate = std::isnan(*fps) ? 0.0 : std::max(static_cast<double>(*fps), 0.0);
    const double wanted = std::ceil(static_cast<double>(seconds) * rate);
    // 2^64 itself is the first double out of range.
    std::uint64_t frames = wanted >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(wanted);
    if (max_frames) frames = std::min<std::uint64_t>(*max_frames, frames);
    return saturating::mul(std::max<std::uint64_t>(frames, 1), kVideoFrameTokens);
  }
  if (max_frames) return std::max<std::uint64_t>(std::min<std::uint64_t>(*max_frames, seconds), 1) * kVideoFrameTokens;
  return saturating::mul(seconds, kVideoSecondTokens);
}

std::uint64_t audio_tokens_of_bytes(std::uint64_t bytes) {
  return saturating::mul(duration_of(bytes, kAudioBytesPerSecond), kAudioSecondTokens);
}

}  // namespace

std::uint64_t content_block_media_tokens(const halyn_inference_types::ContentBlock& block,
                                         halyn_core::FileSystem& fs) {
  return std::visit(
      [&](const auto& b) -> std::uint64_t {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, cb::Text>) {
          return 0;
        } else if constexpr (std::is_same_v<B, cb::ImageBase64> || std::is_same_v<B, cb::ImageUrl>) {
          return kImageTokens;
        } else if constexpr (std::is_same_v<B, cb::VideoPath>) {
          const auto size = media_file_size(fs, b.path);
          if (size == 0u) return 0;
          const std::uint64_t seconds = size ? duration_of(*size, kVideoFileBytesPerSecond) : kDefaultVideoSeconds;
          return video_tokens(seconds, b.fps, b.max_frames);
        } else if constexpr (std::is_same_v<B, cb::VideoUrl>) {
          return video_tokens(kDefaultVideoSeconds, b.fps, b.max_frames);
        } else if constexpr (std::is_same_v<B, cb::VideoBase64>) {
          if (b.data.size() < 4) return 0;
          return video_tokens(duration_of(b.data.size(), kVideoBase64CharsPerSecond), b.fps, b.max_frames);
        } else if constexpr (std::is_same_v<B, cb::AudioPath>) {
          const auto size = media_file_size(fs, b.path);
          if (!size) return kDefaultAudioTokens;
          return *size == 0 ? 0 : audio_tokens_of_bytes(*size);
        } else if constexpr (std::is_same_v<B, cb::AudioUrl>) {
          return kDefaultAudioTokens;
        } else {
          static_assert(std::is_same_v<B, cb::AudioBase64>);
          const std::uint64_t quads = b.data.size() / 4;
          return quads == 0 ? 0 : audio_tokens_of_bytes(saturating::mul(quads, 3));
        }
      },
      static_cast<const halyn_inference_types::ContentBlock::variant&>(block));
}

std::uint64_t messages_history_tokens(const std::vector<halyn_inference_types::Message>& messages,
                                      halyn_core::FileSystem& fs) {
  std::uint64_t total = 0;
  std::string text;
  text.reserve(128);
  for (const auto& message : messages) {
    if (const auto* turn = std::get_if<halyn_inference_types::Message::UserMultimodal>(&message)) {
      for (const auto& block : turn->content) {
        const auto* part = std::get_if<cb::Text>(&block);
        total = saturating::add(total,
                                part ? counts::ceil_quarter(part->text.size()) : content_block_media_tokens(block, fs));
      }
      continue;
    }
    text.clear();
    halyn_core::json::TextWriter writer(text);
    halyn_core::json::Codec<halyn_inference_types::Message>{}.write(writer, message);
    total = saturating::add(total, counts::ceil_quarter(text.size()));
  }
  return total;
}

std::uint64_t tool_defs_tokens(const std::vector<halyn_core::json::Json>& tools) {
  if (tools.empty()) return 0;
  return counts::ceil_quarter(halyn_core::json::write(tools).size());
}

std::uint64_t request_media_and_history_tokens(
    const std::optional<std::vector<halyn_inference_types::ContentBlock>>& images,
    const std::optional<std::vector<halyn_inference_types::Message>>& messages, halyn_core::FileSystem& fs) {
  std::uint64_t total = 0;
  if (images) {
    for (const auto& block : *images) total = saturating::add(total, content_block_media_tokens(block, fs));
  }
  if (messages) total = saturating::add(total, messages_history_tokens(*messages, fs));
  return total;
}

}  // namespace halyn_inference::media_tokens
