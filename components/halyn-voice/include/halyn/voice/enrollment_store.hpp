// Speaker enrolment: voiceprints computed from a sample of speech and kept
// under a label in the state root's `voiceprints` directory, one
// `<label>.toml` file each.
//
// Labels are 1 to 64 bytes of ASCII letters, digits, ".", "_" and "-", so a
// label names one file inside the voiceprint directory and nothing else.
// The directory is made owner-only (0700) and each file is owner-only (0600),
// written to a temporary beside it and renamed over the old one: a crash
// leaves the old voiceprint or the new one whole, never a mix. Files are
// opened relative to the directory without following links.
//
// Enrolling computes and returns; only `save_enrollment` writes. Every
// function may run on any thread at once; two saves of one label at once
// leave one of the two.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/record.hpp"
#include "halyn/voice/enrollment.hpp"
#include "halyn/voice/error.hpp"

namespace halyn_voice::enrollment_store {

using enrollment::Enrollment;

inline constexpr std::string_view kVoiceprintDirectoryName = "voiceprints";
inline constexpr std::size_t kMaxLabelBytes = 64;

// One stored voiceprint as the listing reports it: label and model id as
// stored in the file.
struct EnrollmentInfo {
  std::string label;
  std::filesystem::path path;
  std::string model_id;
  friend bool operator==(const EnrollmentInfo&, const EnrollmentInfo&) = default;
};

// Where the store's files go (the process's file system when null).
struct StoreOptions {
  halyn_core::FileSystem* file_system = nullptr;
  halyn_core::FileSystem& file_system_or_default() const {
    return file_system ? *file_system : halyn_core::default_file_system();
  }
};

// The enrolment of interleaved 16-bit `samples`: mixed down to mono (the
// average of each complete frame's channels), resampled to 16 kHz by linear
// interpolation when `sample_rate` is another, and embedded by the
// "fbank-stats-v1" embedder (embedder.hpp). Refused, in this order: an empty
// buffer, zero channels, a rate of 0 (configuration errors); a sample too
// short or too quiet to embed (the STT-provider form).
halyn_core::Result<Enrollment, VoiceError> enroll_from_pcm(std::string_view label,
                                                           std::span<const std::int16_t> samples,
                                                           std::uint32_t sample_rate, std::uint16_t channels);

// The enrolment of a WAV file of 16-bit PCM or 32-bit float samples (also
// inside WAVE_FORMAT_EXTENSIBLE), float samples clamped to [-1, 1] and scaled
// to 16 bits; then as `enroll_from_pcm` with the file's rate and channels.
// Every chunk size is checked against the file; what cannot be read is a
// configuration error ("open WAV ...", "read WAV samples: ...", "unsupported
// WAV bit depth ...").
halyn_core::Result<Enrollment, VoiceError> enroll_from_wav(std::string_view label, const std::filesystem::path& path,
                                                           const StoreOptions& options = {});

// `<state root>/voiceprints/<label>.toml`, or a configuration error for a
// label outside the rule or when no state root can be found.
halyn_core::Result<std::filesystem::path, VoiceError> enrollment_path(std::string_view label);

// Writes `enrollment` to its label's file, replacing an earlier one, and
// answers the path.
halyn_core::Result<std::filesystem::path, VoiceError> save_enrollment(const Enrollment& enrollment,
                                                                      const StoreOptions& options = {});

// Every "*.toml" file of the directory that loads as an enrolment, sorted by
// label (byte order); [] when the directory does not exist. A file that does
// not load is skipped with a WARN. A directory that cannot be read is the io
// form.
halyn_core::Result<std::vector<EnrollmentInfo>, VoiceError> list_enrollments(const StoreOptions& options = {});

// Deletes the label's file; one that does not exist counts as deleted.
halyn_core::Result<void, VoiceError> remove_enrollment(std::string_view label, const StoreOptions& options = {});

}  // namespace halyn_voice::enrollment_store
