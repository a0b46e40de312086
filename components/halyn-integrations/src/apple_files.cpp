// Safari bookmarks, the standard file locations and the Keychain status.
#include <string>
#include <utility>
#include <vector>

#include "halyn/core/clock.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/path_probe.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"
#include "halyn/integrations/apple/backend.hpp"
#include "halyn/integrations/platform.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_integrations::apple {

namespace {

namespace json = halyn_core::json;

IntegrationError backend_failure(std::string text) { return halyn_core::make_error(IntegrationErrc::backend, text); }

// HOME joined with `relative`, or `relative` alone without HOME.
std::filesystem::path under_home(std::string_view relative) {
  if (auto home = halyn_core::env_value("HOME")) return std::filesystem::path(*home) / relative;
  return std::filesystem::path(relative);
}

struct FixedLocation {
  std::string_view id;
  std::string_view name;
  std::string_view relative;
};

constexpr FixedLocation kLocations[] = {
    {"icloud_drive", "iCloud Drive", "Library/Mobile Documents/com~apple~CloudDocs"},
    {"desktop", "Desktop", "Desktop"},
    {"documents", "Documents", "Documents"},
};

}  // namespace

namespace backend {

void collect_bookmarks(const json::Json& node, std::vector<Bookmark>& out, std::uint64_t limit) {
  if (out.size() >= limit) return;
  if (auto url = json::string_of(json::member(node, "URLString"))) {
    auto title = json::string_of(json::member_path(node, {"URIDictionary", "title"}));
    if (!title) title = json::string_of(json::member(node, "Title"));
    out.push_back(Bookmark{std::string(title.value_or(*url)), std::string(*url), "safari"});
  }
  if (const json::Json* children = json::member(node, "Children"); children && children->is_array()) {
    for (const auto& child : *children) {
      if (out.size() >= limit) return;
      collect_bookmarks(child, out, limit);
    }
  }
}

}  // namespace backend

std::filesystem::path bookmarks_file() { return under_home("Library/Safari/Bookmarks.plist"); }

IntegrationResult<BookmarkListing> bookmarks_list(std::uint64_t limit) {
  const auto deadline = halyn_core::child_deadline(kPlutilTimeout);
  halyn_core::ProcessSpec spec;
  spec.argv = {std::string(platform::tool_path(platform::Tool::plutil)), "-convert", "json", "-o", "-",
               bookmarks_file().string()};
  spec.program = platform::tool_program(platform::Tool::plutil);
  spec.timeout = deadline;
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran) {
    const auto& e = ran.error();
    if (e.kind == halyn_core::ProcessErrc::timed_out) {
      return std::unexpected(
          backend_failure("bookmarks plutil timed out after " + halyn_core::duration_text(deadline)).keep_cause(e));
    }
    const std::string reason = halyn_core::start_failure_text(e, halyn_core::ErrnoWording::with_number);
    return std::unexpected(backend_failure("bookmarks plutil: " + reason).keep_cause(e));
  }
  BookmarkListing listing;
  listing.backend = "safari_bookmarks";
  if (!ran->status.success()) {
    listing.reason = std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)));
    return listing;
  }
  auto tree = json::parse(ran->standard_output.bytes);
  if (!tree) return std::unexpected(backend_failure("bookmarks json: " + tree.error().message));
  backend::collect_bookmarks(*tree, listing.bookmarks, limit);
  listing.available = true;
  return listing;
}

FileLocationListing files_locations() {
  FileLocationListing listing;
  bool any = false;
  for (const auto& fixed : kLocations) {
    const auto path = under_home(fixed.relative);
    const bool exists = halyn_core::metadata_readable(halyn_core::default_file_system(), path);
    any = any || exists;
    listing.locations.push_back(FileLocation{std::string(fixed.id), std::string(fixed.name),
                                             halyn_core::to_utf8_lossy(path.native()), exists});
  }
  if (any) {
    static_cast<Availability&>(listing) = Availability{true, "macos_files", std::nullopt};
  } else {
    static_cast<Availability&>(listing) = Availability::pending("macos_files", kNoFileLocations);
  }
  return listing;
}

KeychainStatus keychain_status() {
  const auto answer = halyn_secrets::system_secret_store().availability();
  KeychainStatus status;
  status.backend = "keychain";
  status.available = answer.available;
  if (!answer.available) status.reason = answer.reason.value_or(std::string(kKeychainUnavailable));
  return status;
}

}  // namespace halyn_integrations::apple
