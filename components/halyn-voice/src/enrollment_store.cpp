#include "halyn/voice/enrollment_store.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include <unistd.h>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/ids.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/toml.hpp"
#include "halyn/home/home.hpp"
#include "halyn/voice/embedder.hpp"
#include "pcm.hpp"
#include "wav_reader.hpp"

namespace halyn_voice::enrollment_store {
namespace {

namespace fs = std::filesystem;
using halyn_core::fail;
using halyn_core::Result;

constexpr std::string_view kLogTarget = "halyn_voice::enrollment_store";
constexpr std::string_view kExtension = ".toml";
// ".<label>.<pid>.<32 hexadecimal digits>.tmp", a save's temporary file.
const halyn_core::TemporaryNames kTemporaries{.prefix = ".",
                                              .fields = {{".", halyn_core::TemporaryNames::Digits::lower_hex}},
                                              .suffix = ".tmp",
                                              .any_target = true};

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

Result<fs::path, VoiceError> voiceprint_directory() {
  auto root = halyn_home::root();
  if (!root) return fail(VoiceErrc::configuration, "no HALYN_HOME/HOME/USERPROFILE set; cannot resolve enrollment dir");
  return *root / kVoiceprintDirectoryName;
}

// The directory open for listing and removal, or none when it does not exist.
Result<std::optional<halyn_core::UniqueFd>, VoiceError> open_existing_directory(halyn_core::FileSystem& fs,
                                                                                 const fs::path& directory) {
  auto opened = halyn_core::walk_directory(fs, directory, {});
  if (opened) return std::optional<halyn_core::UniqueFd>(std::move(*opened));
  if (opened.error().os_code == ENOENT) return std::optional<halyn_core::UniqueFd>();
  return std::unexpected(VoiceError(opened.error()));
}

Result<Enrollment, std::string> load(halyn_core::FileSystem& fs, int directory, const std::string& name) {
  auto file = halyn_core::open_regular_file(fs, directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!file) return std::unexpected(file.error().message);
  auto text = halyn_core::read_to_end(fs, file->get());
  if (!text) return std::unexpected(text.error().message);
  auto document = halyn_core::toml::read(*text);
  if (!document) return std::unexpected(document.error().message);
  auto enrollment = halyn_core::json::read_value<Enrollment>(*document);
  if (!enrollment) return std::unexpected(enrollment.error().message);
  return std::move(*enrollment);
}

Result<void, halyn_core::FsError> write_private(halyn_core::FileSystem& fs, const fs::path& temp,
                                                const fs::path& target, std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd file, halyn_core::create_private_file(fs, temp));
  HALYN_TRY(fs.write(file.get(), text));
  HALYN_TRY(fs.sync(file.get()));
  HALYN_TRY(halyn_core::revalidate_private_file(fs, file.get()));
  file.reset();
  return halyn_core::atomic_replace_private_file(fs, temp, target);
}

}  // namespace

Result<Enrollment, VoiceError> enroll_from_pcm(std::string_view label, std::span<const std::int16_t> samples,
                                               std::uint32_t sample_rate, std::uint16_t channels) {
  if (samples.empty()) return fail(VoiceErrc::configuration, "empty PCM buffer");
  if (channels == 0) return fail(VoiceErrc::configuration, "channels must be ≥ 1");
  if (sample_rate == 0) return fail(VoiceErrc::configuration, "sample rate must be greater than 0");
  const std::uint64_t length = pcm::resampled_length(samples.size() / channels, sample_rate);
  if (length > pcm::kMaxResampledSamples) {
    return fail(VoiceErrc::configuration,
                fmt::format("{} samples at {} Hz make {} samples at 16 kHz, more than the {} allowed", samples.size(),
                            sample_rate, length, pcm::kMaxResampledSamples));
  }
  std::vector<float> values = embedder::embed(pcm::to_mono_16k(samples, sample_rate, channels));
  if (values.empty()) {
    return fail(VoiceErrc::stt_provider, "embedder returned empty vector — sample too short or too quiet");
  }
  return Enrollment{std::string(label), {std::move(values), std::string(embedder::kModelId)}};
}

Result<Enrollment, VoiceError> enroll_from_wav(std::string_view label, const fs::path& path,
                                               const StoreOptions& options) {
  halyn_core::FileSystem& fs = options.file_system_or_default();
  auto open_fault = [&path](const halyn_core::FsError& e) {
    return fail(VoiceErrc::configuration, fmt::format("open WAV {}: {}", path.string(), e.message));
  };
  auto file = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!file) return open_fault(file.error());
  auto bytes = halyn_core::read_to_end(fs, file->get());
  if (!bytes) return open_fault(bytes.error());
  HALYN_ASSIGN_OR_RETURN(wav::WavSamples read, wav::parse(*bytes, path));
  return enroll_from_pcm(label, read.samples, read.sample_rate, read.channels);
}

Result<fs::path, VoiceError> enrollment_path(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes || !std::all_of(label.begin(), label.end(), is_label_byte)) {
    return fail(VoiceErrc::configuration,
                fmt::format("invalid enrollment label '{}': only [a-zA-Z0-9._-] allowed", label));
  }
  HALYN_ASSIGN_OR_RETURN(fs::path directory, voiceprint_directory());
  return directory / (std::string(label) + std::string(kExtension));
}

Result<fs::path, VoiceError> save_enrollment(const Enrollment& enrollment, const StoreOptions& options) {
  HALYN_ASSIGN_OR_RETURN(fs::path target, enrollment_path(enrollment.label));
  // TOML writes "inf" and "nan", but such a file would never load again.
  const auto& values = enrollment.embedding.values;
  if (auto bad = std::find_if_not(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
      bad != values.end()) {
    return fail(VoiceErrc::configuration,
                fmt::format("enrollment serialize: embedding value {} is not finite", bad - values.begin()));
  }
  auto text = halyn_core::toml::write_record(enrollment);
  if (!text) return fail(VoiceErrc::configuration, fmt::format("enrollment serialize: {}", text.error().message));
  halyn_core::FileSystem& fs = options.file_system_or_default();
  const fs::path directory = target.parent_path();
  HALYN_TRY(halyn_core::walk_directory(fs, directory, {.create_missing = true, .harden_last = true}));
  // Named so that no listing takes it for a voiceprint, and after this
  // process, so that a later save removes it once its writer is gone.
  halyn_core::remove_stale_temporaries_once(fs, directory, kTemporaries);
  const auto random = halyn_core::uuid_v4_bytes();
  const fs::path temp =
      directory / fmt::format(".{}.{}.{}.tmp", enrollment.label, ::getpid(), halyn_core::hex_text(random));
  auto written = write_private(fs, temp, target, *text);
  if (!written) {
    if (auto parent = halyn_core::walk_directory(fs, directory, {})) (void)fs.remove(parent->get(), temp.filename());
    return std::unexpected(VoiceError(written.error()));
  }
  return target;
}

Result<std::vector<EnrollmentInfo>, VoiceError> list_enrollments(const StoreOptions& options) {
  HALYN_ASSIGN_OR_RETURN(fs::path directory, voiceprint_directory());
  halyn_core::FileSystem& fs = options.file_system_or_default();
  HALYN_ASSIGN_OR_RETURN(auto opened, open_existing_directory(fs, directory));
  std::vector<EnrollmentInfo> found;
  if (!opened) return found;
  HALYN_ASSIGN_OR_RETURN(auto entries, fs.list_entries(opened->get()));
  for (const auto& entry : entries) {
    if (entry.name.size() <= kExtension.size() || !entry.name.ends_with(kExtension)) continue;
    if (entry.type == halyn_core::EntryType::directory) continue;
    const fs::path path = directory / entry.name;
    auto loaded = load(fs, opened->get(), entry.name);
    if (!loaded) {
      halyn_core::log::warn(kLogTarget, fmt::format("[enrollment] skipping malformed file {}", path.string()),
                            {{"path", path.string()}, {"error", loaded.error()}});
      continue;
    }
    found.push_back({std::move(loaded->label), path, std::move(loaded->embedding.model)});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  return found;
}

Result<void, VoiceError> remove_enrollment(std::string_view label, const StoreOptions& options) {
  HALYN_ASSIGN_OR_RETURN(fs::path target, enrollment_path(label));
  halyn_core::FileSystem& fs = options.file_system_or_default();
  HALYN_ASSIGN_OR_RETURN(auto opened, open_existing_directory(fs, target.parent_path()));
  if (!opened) return {};
  auto removed = fs.remove(opened->get(), target.filename());
  if (!removed && removed.error().os_code != ENOENT) return std::unexpected(VoiceError(removed.error()));
  return {};
}

}  // namespace halyn_voice::enrollment_store
