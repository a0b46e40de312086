#include "halyn/integrations/helpers.hpp"

#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "halyn/accounts/swift_environment.hpp"
#include "halyn/core/atomic_file.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/core/siphash.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/platform.hpp"

namespace halyn_integrations::helpers {

extern const std::string_view kEventKitHelperSource;
extern const std::string_view kContactsHelperSource;

namespace {

using namespace std::chrono_literals;
namespace swift = halyn_accounts::swift;

constexpr std::chrono::milliseconds kCompileDeadline = 600s;
constexpr std::chrono::milliseconds kSignDeadline = 120s;
constexpr std::chrono::milliseconds kRunDeadline = 120s;

constexpr std::string_view kCalendarUsageKeys[] = {"NSCalendarsUsageDescription",
                                                    "NSCalendarsFullAccessUsageDescription"};
constexpr std::string_view kContactsUsageKeys[] = {"NSContactsUsageDescription"};

constexpr std::string_view kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";
constexpr std::string_view kPlistTail = "</dict>\n</plist>\n";

IntegrationError backend(std::string text) {
  return halyn_core::make_error(IntegrationErrc::backend, std::move(text));
}


// A run of `tool` (swiftc, codesign or the helper) with the module caches,
// /dev/null for input and its deadline.
struct ChildRun {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds deadline;
  bool keep_outputs = false;
};

halyn_core::ProcessResult run_child(ChildRun run) {
  halyn_core::ProcessSpec spec;
  spec.argv = std::move(run.argv);
  spec.program = std::move(run.program);
  spec.environment = swift::module_cache_environment();
  spec.timeout = run.deadline;
  if (!run.keep_outputs) {
    spec.stdout_cap = platform::kDroppedOutputCap;
    spec.stderr_cap = platform::kDroppedOutputCap;
  }
  return halyn_core::default_process_runner().run_blocking(std::move(spec));
}

// The text of a failed tool run (compile or sign): "{start}: {system text}",
// "{what} timed out after {}" or "{what} failed with status {}".
IntegrationResult<void> tool_outcome(const halyn_core::ProcessResult& ran, std::string_view start,
                                     std::string_view what, std::chrono::milliseconds deadline) {
  if (!ran) {
    if (ran.error().kind == halyn_core::ProcessErrc::timed_out) {
      return std::unexpected(
          backend(fmt::format("{} timed out after {}", what, halyn_core::duration_text(deadline))).keep_cause(ran.error()));
    }
    const std::string reason = halyn_core::start_failure_text(ran.error(), halyn_core::ErrnoWording::with_number);
    return std::unexpected(backend(fmt::format("{}: {}", start, reason)).keep_cause(ran.error()));
  }
  if (!ran->status.success()) {
    return std::unexpected(
        backend(fmt::format("{} failed with status {}", what, halyn_core::exit_status_text(ran->status))));
  }
  return {};
}

IntegrationResult<void> check_private(const std::filesystem::path& directory) {
  if (auto checked = swift::check_private_directory(directory); !checked) {
    return std::unexpected(backend("helper cache: " + checked.error().message));
  }
  return {};
}

IntegrationResult<void> check_caches() {
  if (auto checked = swift::check_module_caches(); !checked) {
    return std::unexpected(backend("helper cache: " + checked.error().message));
  }
  return {};
}

bool is_present(const std::filesystem::path& path) {
  return halyn_core::default_file_system().stat_at(halyn_core::kWorkingDirectory, path).has_value();
}

IntegrationResult<void> write_text(const std::filesystem::path& path, std::string_view text, std::string_view what) {
  if (auto wrote = halyn_core::write_file_atomically(halyn_core::default_file_system(), path, text); !wrote) {
    return std::unexpected(backend(fmt::format("{}: {}", what, wrote.error().message)).keep_cause(wrote.error()));
  }
  return {};
}

// Renames the finished bundle `staged` to `bundle`. A bundle already there
// with its executable (a concurrent build that finished first) is kept and
// ours dropped; one without it (its executable was deleted) is moved aside
// into the staging directory first, so the final path never shows a
// half-made bundle.
IntegrationResult<void> publish(const std::filesystem::path& staged, const HelperPaths& paths,
                                const std::filesystem::path& staging) {
  auto& fs = halyn_core::default_file_system();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto renamed = fs.rename(halyn_core::kWorkingDirectory, staged, halyn_core::kWorkingDirectory, paths.bundle);
    if (renamed) return {};
    if (renamed.error().os_code != ENOTEMPTY && renamed.error().os_code != EEXIST) {
      return std::unexpected(backend("helper cache: " + renamed.error().message).keep_cause(renamed.error()));
    }
    if (is_present(paths.executable)) return {};
    auto aside = fs.rename(halyn_core::kWorkingDirectory, paths.bundle, halyn_core::kWorkingDirectory,
                           staging / "replaced.app");
    if (!aside && aside.error().os_code != ENOENT) {
      return std::unexpected(backend("helper cache: " + aside.error().message).keep_cause(aside.error()));
    }
  }
  if (is_present(paths.executable)) return {};
  return std::unexpected(backend("helper cache: " + halyn_core::os_error(ENOTEMPTY).message));
}

}  // namespace

const HelperDescriptor& eventkit_helper() {
  static const HelperDescriptor helper{
      .bundle_name = "HALYN EventKit Helper",
      .key_version = "v6",
      .key_has_digest = true,
      .file_stem = "halyn-eventkit-helper-",
      .bundle_identifier = "com.ostrel.halyn.eventkit-helper",
      .usage_keys = kCalendarUsageKeys,
      .usage_text = "HALYN reads calendars when an agent uses the calendar capability.",
      .entitlement = "com.apple.security.personal-information.calendars",
      .word = "eventkit",
      .source = kEventKitHelperSource,
  };
  return helper;
}

const HelperDescriptor& contacts_helper() {
  static const HelperDescriptor helper{
      .bundle_name = "HALYN Contacts Helper",
      .key_version = "v4",
      .key_has_digest = false,
      .file_stem = "halyn-contacts-helper-",
      .bundle_identifier = "com.ostrel.halyn.contacts-helper",
      .usage_keys = kContactsUsageKeys,
      .usage_text = "HALYN reads contacts when an agent uses the contacts capability.",
      .entitlement = "com.apple.security.personal-information.addressbook",
      .word = "contacts",
      .source = kContactsHelperSource,
  };
  return helper;
}

std::string source_digest(std::string_view source) {
  halyn_core::SipHasher13 hasher(0, 0);
  hasher.write(source);
  hasher.write_byte(0xFF);
  return fmt::format("{:016x}", hasher.finish());
}

std::string cache_key(const HelperDescriptor& helper) {
  if (!helper.key_has_digest) return std::string(helper.key_version);
  return fmt::format("{}-{}", helper.key_version, source_digest(helper.source));
}

BaseDirectory base_directory() {
  if (auto chosen = halyn_core::env_value("HALYN_NATIVE_HELPER_DIR")) return {*chosen, false};
  if (auto home = halyn_core::env_value("HOME")) {
    return {std::filesystem::path(*home) / "Library" / "Application Support" / "HALYN" / "NativeHelpers", false};
  }
  return {halyn_core::temporary_directory() / "halyn-native-helpers", true};
}

HelperPaths helper_paths(const HelperDescriptor& helper, const std::filesystem::path& base) {
  const std::string key = cache_key(helper);
  const auto bundle = base / fmt::format("{} {}.app", helper.bundle_name, key);
  return {bundle, bundle / "Contents" / "MacOS" / std::string(helper.bundle_name), bundle / "Contents" / "Info.plist",
          base / fmt::format("{}{}.swift", helper.file_stem, key),
          base / fmt::format("{}{}.entitlements", helper.file_stem, key)};
}

std::string info_plist_text(const HelperDescriptor& helper) {
  std::string text(kPlistHead);
  const auto entry = [&text](std::string_view key, std::string_view value) {
    text += fmt::format("  <key>{}</key>\n  <string>{}</string>\n", key, value);
  };
  entry("CFBundleIdentifier", helper.bundle_identifier);
  entry("CFBundleExecutable", helper.bundle_name);
  entry("CFBundleName", helper.bundle_name);
  entry("CFBundlePackageType", "APPL");
  entry("CFBundleShortVersionString", "0.9.0");
  entry("CFBundleVersion", "1");
  for (std::string_view key : helper.usage_keys) entry(key, helper.usage_text);
  return text += kPlistTail;
}

std::string entitlements_text(const HelperDescriptor& helper) {
  return fmt::format("{}  <key>{}</key>\n  <true/>\n{}", kPlistHead, helper.entitlement, kPlistTail);
}

IntegrationResult<std::filesystem::path> ensure_helper(const HelperDescriptor& helper) {
  auto& fs = halyn_core::default_file_system();
  const BaseDirectory base = base_directory();
  const HelperPaths paths = helper_paths(helper, base.path);
  // A shared base is checked before anything in it is trusted, and again
  // once it has been made.
  if (base.shared) HALYN_TRY(check_private(base.path));
  if (is_present(paths.executable)) return paths.executable;

  if (auto made = halyn_core::create_directories(fs, base.path, 0700); !made) {
    return std::unexpected(backend("helper cache: " + made.error().message).keep_cause(made.error()));
  }
  if (base.shared) HALYN_TRY(check_private(base.path));
  HALYN_TRY(check_caches());
  HALYN_TRY(write_text(paths.source, helper.source, fmt::format("{} helper source", helper.word)));
  HALYN_TRY(write_text(paths.entitlements, entitlements_text(helper), fmt::format("{} helper entitlements", helper.word)));

  auto staging = halyn_core::ScratchDirectory::create(
      fmt::format(".{}.staging-", paths.bundle.filename().string()), base.path);
  if (!staging) return std::unexpected(backend("helper cache: " + staging.error().message).keep_cause(staging.error()));
  const HelperPaths staged = helper_paths(helper, staging->path());
  if (auto made = halyn_core::create_directories(fs, staged.executable.parent_path(), 0700); !made) {
    return std::unexpected(backend("helper cache: " + made.error().message).keep_cause(made.error()));
  }
  HALYN_TRY(write_text(staged.info_plist, info_plist_text(helper), fmt::format("{} helper plist", helper.word)));

  const auto compile_deadline = halyn_core::child_deadline(kCompileDeadline);
  auto compiled = run_child({.argv = {std::string(platform::tool_path(platform::Tool::swiftc)), paths.source.string(),
                                      "-o", staged.executable.string(), "-Xlinker", "-sectcreate", "-Xlinker", "__TEXT",
                                      "-Xlinker", "__info_plist", "-Xlinker", staged.info_plist.string()},
                             .program = platform::tool_program(platform::Tool::swiftc),
                             .deadline = compile_deadline});
  HALYN_TRY(tool_outcome(compiled, "swiftc", fmt::format("{} helper compile", helper.word), compile_deadline));
  HALYN_TRY(sign_helper(helper, staged.bundle, paths.entitlements));
  HALYN_TRY(publish(staged.bundle, paths, staging->path()));
  return paths.executable;
}

IntegrationResult<void> sign_helper(const HelperDescriptor& helper, const std::filesystem::path& app,
                                    const std::filesystem::path& entitlements) {
  const auto deadline = halyn_core::child_deadline(kSignDeadline);
  auto signed_ = run_child({.argv = {std::string(platform::tool_path(platform::Tool::codesign)), "--force", "--sign", "-",
                                     "--entitlements", entitlements.string(), app.string()},
                            .program = platform::tool_program(platform::Tool::codesign),
                            .deadline = deadline});
  return tool_outcome(signed_, "codesign", fmt::format("{} helper codesign", helper.word), deadline);
}

IntegrationResult<std::string> run_helper(const HelperDescriptor& helper, std::vector<std::string> args) {
  HALYN_ASSIGN_OR_RETURN(const std::filesystem::path executable, ensure_helper(helper));
  HALYN_TRY(check_caches());
  const auto deadline = halyn_core::child_deadline(kRunDeadline);
  std::vector<std::string> argv{executable.string()};
  for (auto& arg : args) argv.push_back(std::move(arg));
  auto ran = run_child({.argv = std::move(argv), .program = executable, .deadline = deadline, .keep_outputs = true});
  if (!ran) {
    if (ran.error().kind == halyn_core::ProcessErrc::timed_out) {
      return std::unexpected(
          backend(fmt::format("{} swift timed out after {}", helper.word, halyn_core::duration_text(deadline)))
              .keep_cause(ran.error()));
    }
    const std::string reason = halyn_core::start_failure_text(ran.error(), halyn_core::ErrnoWording::with_number);
    return std::unexpected(backend("swift: " + reason).keep_cause(ran.error()));
  }
  if (!ran->status.success()) {
    return std::unexpected(backend(fmt::format(
        "{} swift failed: {}", helper.word,
        halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)))));
  }
  return std::move(ran->standard_output.bytes);
}

}  // namespace halyn_integrations::helpers
