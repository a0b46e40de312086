// The Gemini CLI launch, and the image checks and synthetic assistant events
// the other launches share.
//
// Gemini runs once with the task as its "-p" prompt and "--yolo"; images are
// staged as files in a private directory the prompt names with "@<path>".
// Its whole output is collected when it exits, within bounds: the answer
// keeps the first 16,777,216 bytes of standard output and the error the
// first 262,144 bytes of standard error, both pipes drained to their end so
// the child never blocks. Standard input is the null device.
//
// An image's type is decided by its bytes alone (PNG, JPEG, GIF, WebP, in
// that order); its declared media type and its name play no part.
//
// Thread-safety: the launch runs on the awaiting task; image checks and
// staging are blocking file calls on that task, made before the spawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/json.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/external_agents/protocol.hpp"
#include "halyn/external_agents/runner.hpp"

namespace halyn_external_agents {

inline constexpr std::uint64_t kImageSizeCap = 33'554'432;
inline constexpr std::size_t kGeminiStdoutCap = 16'777'216;

struct ImageFormat {
  std::string_view media_type;
  // Of the staged file, without the dot.
  std::string_view extension;
};

// The first format of the table whose signature `bytes` start with.
std::optional<ImageFormat> detect_image_format(std::string_view bytes);

// True for a regular file (links followed) of at most 32 MiB. Anything
// larger is logged with its size; a missing file or another kind within the
// size is not.
bool image_within_size_cap(const std::filesystem::path& path);

struct ValidatedImage {
  std::string bytes;
  ImageFormat format;
};

// The size check, the read and the format test; none when rejected (with a
// WARN for an unreadable file or unknown bytes).
std::optional<ValidatedImage> read_validated_image(const std::filesystem::path& path);

struct StagedImages {
  // Deleted with its files when this is dropped.
  std::optional<halyn_core::ScratchDirectory> directory;
  std::vector<std::string> paths;
};

// Each accepted attachment written as "img{i}.{ext}" into a new private
// directory, i its place among all attachments. No directory without
// attachments; a directory that cannot be made leaves every one out.
StagedImages stage_gemini_images(const std::vector<ImageAttachment>& attachments);

std::vector<std::string> build_gemini_args(const InvokeOptions& options, std::string_view task,
                                           const std::vector<std::string>& staged_paths,
                                           const std::optional<std::string>& staging_directory);

// {"type": "text", "text": text}.
halyn_core::json::Json text_block(std::string_view text);
// An `Assistant` event carrying {"role": "assistant", "content": [block]},
// with an empty uuid.
StreamEvent synth_assistant_event(std::string_view session_id, halyn_core::json::Json block);

boost::asio::awaitable<InvokeOutcome> invoke_gemini(std::filesystem::path binary_path, std::string task,
                                                    InvokeOptions options, EventEmitter emitter, CancelFlag cancel,
                                                    InvokeServices services = {});

}  // namespace halyn_external_agents
