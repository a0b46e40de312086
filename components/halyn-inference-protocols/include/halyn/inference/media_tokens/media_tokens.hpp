// The engine's cheap token counts of what a request carries besides its
// prompt: media blocks, conversation history and tool definitions. No
// tokenizer is involved; text and serialised JSON count about four bytes per
// token, media flat or by duration:
//
//   image (base64 or URL)           258
//   video, sampled                  258 per frame, at least one frame:
//                                   with `fps`, ceil(duration x max(fps, 0))
//                                   in double precision (a NaN fps counts
//                                   0), capped by `max_frames`; with only
//                                   `max_frames`, min(max_frames, duration)
//   video, not sampled              263 per second
//   audio                           32 per second, at 16,000 bytes a second
//
// Durations in whole seconds, at least 1 for non-empty media: a video file
// 187,500 bytes a second, video base64 250,000 characters a second, a video
// URL 60 s; an audio file by its size, audio base64 by the 3/4 bytes its
// text length stands for, an audio URL 1920 tokens. An empty file, base64
// shorter than 4 characters and audio base64 shorter than one byte count 0;
// a file whose size cannot be read counts as 60 s of its kind.
//
// Media files are only asked for their size (never read), base64 is only
// measured (never decoded). Counts saturate at the largest 64-bit value.
//
// Thread-safety: free functions; any thread, at once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/inference_types/content_block.hpp"
#include "halyn/inference_types/message.hpp"

namespace halyn_inference::media_tokens {

inline constexpr std::uint64_t kImageTokens = 258;
inline constexpr std::uint64_t kVideoFrameTokens = 258;
inline constexpr std::uint64_t kVideoSecondTokens = 263;
inline constexpr std::uint64_t kVideoFileBytesPerSecond = 187'500;
inline constexpr std::uint64_t kVideoBase64CharsPerSecond = 250'000;
inline constexpr std::uint64_t kDefaultVideoSeconds = 60;
inline constexpr std::uint64_t kAudioSecondTokens = 32;
inline constexpr std::uint64_t kAudioBytesPerSecond = 16'000;
inline constexpr std::uint64_t kDefaultAudioTokens = kDefaultVideoSeconds * kAudioSecondTokens;

// The tokens of one block; a text block counts 0 (its callers count text).
// File sizes are asked of `fs`.
std::uint64_t content_block_media_tokens(const halyn_inference_types::ContentBlock& block,
                                         halyn_core::FileSystem& fs = halyn_core::default_file_system());

// A multimodal user turn counts ceil(bytes / 4) per text block and the media
// count of every other block; every other message ceil(bytes / 4) of its
// compact JSON form.
std::uint64_t messages_history_tokens(const std::vector<halyn_inference_types::Message>& messages,
                                      halyn_core::FileSystem& fs = halyn_core::default_file_system());

// ceil(bytes / 4) of the definitions as one compact JSON array; 0 for none.
std::uint64_t tool_defs_tokens(const std::vector<halyn_core::json::Json>& tools);

// The media count of `images` plus the history count of `messages` (an
// absent list counts 0).
std::uint64_t request_media_and_history_tokens(
    const std::optional<std::vector<halyn_inference_types::ContentBlock>>& images,
    const std::optional<std::vector<halyn_inference_types::Message>>& messages,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

}  // namespace halyn_inference::media_tokens
