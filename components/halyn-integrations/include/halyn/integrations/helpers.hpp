// The Swift helper apps through which Calendar and Contacts are reached: each
// an app bundle whose Info.plist carries the usage texts of the permission
// prompt, ad-hoc signed with its personal-information entitlement. Their
// sources are embedded; on first use one is written out, compiled with
// swiftc, signed with codesign and cached under its key; every operation
// then runs the cached executable once with its arguments and reads one
// JSON document from its standard output.
//
// What must stay true of the cache:
// - Only complete, signed bundles are ever at their final path. A build
//   happens in a fresh private staging directory beside the bundle and the
//   finished bundle is renamed into place, so a failed compile or sign leaves
//   nothing there (the next call builds again) and concurrent first builds,
//   in threads or processes, never run a half-written executable.
// - Directories the cache makes are 0700. The shared fallback base in the
//   temporary directory and the two module caches, when they exist, must be
//   directories owned by this user (checked on the opened directory), or
//   every operation is refused: otherwise another local user could plant the
//   helper or a poisoned module cache and have it run as this user.
// - Every child wait is bounded (compile 600 s, sign 120 s, a helper run
//   120 s; a checking build may shorten them with
//   HALYN_TEST_CHILD_DEADLINE_MS); a time-out stops and reaps the child's
//   group. Children read /dev/null.
//
// Every failure is the backend kind of IntegrationError with the texts of
// this file's functions. Nothing is held in memory between calls.
//
// Thread-safety: any thread, any number at once.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/integration_error.hpp"

namespace halyn_integrations::helpers {

struct HelperDescriptor {
  // The bundle's and the executable's name, CFBundleExecutable and CFBundleName.
  std::string_view bundle_name;
  // "v6" (followed by "-" and the source digest) or "v4" (alone).
  std::string_view key_version;
  bool key_has_digest = false;
  // Of the source and entitlements files beside the bundle.
  std::string_view file_stem;
  std::string_view bundle_identifier;
  std::span<const std::string_view> usage_keys;
  std::string_view usage_text;
  std::string_view entitlement;
  // "eventkit", "contacts": the word of the error texts.
  std::string_view word;
  // The helper program's Swift source.
  std::string_view source;
};

const HelperDescriptor& eventkit_helper();
const HelperDescriptor& contacts_helper();

// The 16 lower-case hexadecimal digits of SipHash-1-3 (zero key) over
// `source` followed by the byte 0xFF.
std::string source_digest(std::string_view source);

// "v6-{digest of the embedded source}" (recomputed at each call) or "v4".
std::string cache_key(const HelperDescriptor& helper);

// HALYN_NATIVE_HELPER_DIR when set (unchanged), else
// "$HOME/Library/Application Support/HALYN/NativeHelpers", else
// "halyn-native-helpers" in the temporary directory (then `shared`).
struct BaseDirectory {
  std::filesystem::path path;
  bool shared = false;
};
BaseDirectory base_directory();

struct HelperPaths {
  // "{base}/{bundle name} {key}.app"
  std::filesystem::path bundle;
  // "{bundle}/Contents/MacOS/{bundle name}"
  std::filesystem::path executable;
  // "{bundle}/Contents/Info.plist"
  std::filesystem::path info_plist;
  // "{base}/{file stem}{key}.swift", "{base}/{file stem}{key}.entitlements"
  std::filesystem::path source;
  std::filesystem::path entitlements;
};
HelperPaths helper_paths(const HelperDescriptor& helper, const std::filesystem::path& base);

// The exact texts written for the bundle.
std::string info_plist_text(const HelperDescriptor& helper);
std::string entitlements_text(const HelperDescriptor& helper);

// The executable, built first when it is not there (any file at its path
// counts). Texts: "helper cache: {}", "{word} helper source: {}", "{word}
// helper plist: {}", "{word} helper entitlements: {}", "swiftc: {}", "{word}
// helper compile failed with status {}", "{word} helper compile timed out
// after {}", and those of sign_helper.
IntegrationResult<std::filesystem::path> ensure_helper(const HelperDescriptor& helper);

// codesign --force --sign - --entitlements {entitlements} {app}. Texts:
// "codesign: {}", "{word} helper codesign failed with status {}", "{word}
// helper codesign timed out after {}".
IntegrationResult<void> sign_helper(const HelperDescriptor& helper, const std::filesystem::path& app,
                                    const std::filesystem::path& entitlements);

// Runs the helper with `args` and answers its standard output. Texts:
// "swift: {}" (it cannot start), "{word} swift failed: {trimmed stderr}",
// "{word} swift timed out after {}".
IntegrationResult<std::string> run_helper(const HelperDescriptor& helper, std::vector<std::string> args);

// The reply of a run read as T: "{word} json: {reader's message}".
template <class T>
IntegrationResult<T> run_reply(const HelperDescriptor& helper, std::vector<std::string> args) {
  HALYN_ASSIGN_OR_RETURN(std::string output, run_helper(helper, std::move(args)));
  auto reply = halyn_core::json::read<T>(output);
  if (!reply) {
    return halyn_core::fail(IntegrationErrc::backend, std::string(helper.word) + " json: " + reply.error().message);
  }
  return std::move(*reply);
}

}  // namespace halyn_integrations::helpers
