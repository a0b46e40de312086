#include "halyn/scheduler/os_schedule.hpp"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/env.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/core/text.hpp"
#include "halyn/home/home.hpp"
#include "halyn/scheduler/plist_claim.hpp"
#include "os_schedule_detail.hpp"

namespace halyn_scheduler {
namespace {

using halyn_core::kWorkingDirectory;

constexpr std::string_view kOsLogTarget = "halyn_scheduler::os_schedule";

// ---- LaunchAgents.

std::filesystem::path directory_of(const LaunchAgentsOptions& options) {
  return options.directory ? *options.directory : launch_agents_dir();
}

std::string display(const std::filesystem::path& path) { return halyn_core::to_utf8_lossy(path.string()); }

// The directory that receives plists, created when missing. Below a private
// parent (the /tmp fallback's "Library") both must be this user's, 0700.
OsScheduleResult<void> make_launch_agents_dir(const LaunchAgentsOptions& options) {
  halyn_core::FileSystem& fs = *options.fs;
  const std::filesystem::path directory = directory_of(options);
  std::optional<std::filesystem::path> parent = options.private_parent;
  if (!parent && directory == std::filesystem::path("/tmp") / "Library" / "LaunchAgents") {
    parent = directory.parent_path();
  }
  if (!parent) {
    HALYN_TRY(halyn_core::create_directories(fs, directory));
    return {};
  }
  for (const auto& step : {*parent, directory}) {
    if (!halyn_core::walk_directory(fs, step, {.create_missing = true, .harden_last = true})) {
      return halyn_core::fail(OsScheduleErrc::launch_agents_not_private, display(directory));
    }
  }
  return {};
}

OsScheduleResult<void> run_backend(const LaunchAgentsOptions& options, const std::filesystem::path& program,
                                   std::vector<std::string> args) {
  halyn_core::ProcessSpec spec;
  spec.argv.push_back("launchctl");
  for (std::string& arg : args) spec.argv.push_back(std::move(arg));
  spec.program = program;
  auto ran = options.runner->run_blocking(std::move(spec));
  if (!ran) return halyn_core::fail(OsScheduleErrc::io, ran.error().message);
  if (ran->status.success()) return {};
  const std::string detail =
      std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)));
  return halyn_core::fail(OsScheduleErrc::command_failed, "launchctl", detail);
}

std::optional<std::filesystem::path> backend_of(const LaunchAgentsOptions& options) {
  if (options.backend) {
    if (options.backend->empty()) return std::nullopt;
    return *options.backend;
  }
  return backend_program();
}

OsScheduleError from_claim(const PlistClaimError& e) { return halyn_core::make_error(OsScheduleErrc::io, e.message); }

std::string read_text_or_empty(halyn_core::FileSystem& fs, const std::filesystem::path& path) {
  auto fd = halyn_core::open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return {};
  auto text = halyn_core::read_to_end(fs, fd->get());
  if (!text || !halyn_core::is_utf8(*text)) return {};
  return std::move(*text);
}

}  // namespace

std::filesystem::path launch_agents_dir() {
  std::filesystem::path home = "/tmp";
  if (auto value = halyn_core::env_text("HOME")) {
    home = *value;
  } else if (auto profile = halyn_core::env_text("USERPROFILE")) {
    home = *profile;
  }
  return home / "Library" / "LaunchAgents";
}

std::optional<std::filesystem::path> backend_program() {
  if (auto tool = halyn_core::checking_tool_double("HALYN_TEST_LAUNCHCTL_TOOL")) return *tool;
#if defined(__APPLE__)
  return halyn_core::find_program("launchctl");
#else
  return std::nullopt;
#endif
}

std::filesystem::path plist_path(const LaunchAgentsOptions& options, std::string_view label) {
  return directory_of(options) / (std::string(label) + ".plist");
}

OsScheduleResult<InstalledSchedule> install(const OsScheduleSpec& spec, const LaunchAgentsOptions& options) {
  HALYN_ASSIGN_OR_RETURN(const std::string plist, spec.render_launchd_plist());
  HALYN_TRY(check_label(spec.label));
  const auto backend = backend_of(options);
  if (!backend) return halyn_core::fail(OsScheduleErrc::no_backend);
  HALYN_TRY(make_launch_agents_dir(options));
  const std::filesystem::path path = plist_path(options, spec.label);
  (void)run_backend(options, *backend, {"unload", display(path)});
  const ClaimOptions claims{.fs = options.fs, .clock = options.clock};
  auto claim = claim_existing(path, claims);
  if (!claim) return std::unexpected(from_claim(claim.error()));
  if (auto published = publish_atomic(path, plist, claims); !published) {
    return std::unexpected(from_claim(published.error()));
  }
  InstalledSchedule installed{.label = spec.label, .detail = display(path)};
  if (*claim) {
    auto preserved = std::move(**claim).resolve();
    if (!preserved) return std::unexpected(from_claim(preserved.error()));
    if (*preserved) {
      halyn_core::log::warn(kOsLogTarget,
                            "prior LaunchAgent plist changed while being replaced (a writer holding a pre-claim "
                            "descriptor); its bytes were preserved, not clobbered",
                            {{"plist", display(path)}, {"preserved", display(**preserved)}});
      installed.conflict_preserved = display(**preserved);
    }
  }
  HALYN_TRY(run_backend(options, *backend, {"load", "-w", display(path)}));
  return installed;
}

OsScheduleResult<bool> uninstall(std::string_view label, const LaunchAgentsOptions& options) {
  HALYN_TRY(check_label(label));
  const std::filesystem::path path = plist_path(options, label);
  if (!options.fs->stat_at(kWorkingDirectory, path)) return false;
  if (const auto backend = backend_of(options)) (void)run_backend(options, *backend, {"unload", display(path)});
  HALYN_TRY(options.fs->remove(kWorkingDirectory, path));
  return true;
}

OsScheduleResult<std::vector<std::string>> list_installed(const LaunchAgentsOptions& options) {
  std::vector<std::string> labels;
  auto names = options.fs->list(directory_of(options));
  if (!names) return labels;
  for (const std::string& name : *names) {
    const std::string stem = std::filesystem::path(name).stem().string();
    if (halyn_core::is_utf8(stem) && stem.starts_with(kTaskLabelPrefix)) labels.push_back(stem);
  }
  std::ranges::sort(labels);
  return labels;
}

PlistOwnership plist_ownership(std::string_view text, const std::optional<std::string>& owner) {
  const std::string key = fmt::format("<key>{}</key>", xml_escape(detail::kHomeVariable));
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return PlistOwnership::unmarked;
  const std::size_t open = text.find("<string>", at + key.size());
  if (open == std::string_view::npos) return PlistOwnership::unmarked;
  const std::size_t value_at = open + std::string_view("<string>").size();
  const std::size_t close = text.find("</string>", value_at);
  if (close == std::string_view::npos) return PlistOwnership::unmarked;
  if (!owner) return PlistOwnership::foreign;
  return text.substr(value_at, close - value_at) == xml_escape(*owner) ? PlistOwnership::ours
                                                                        : PlistOwnership::foreign;
}

OsScheduleResult<ReconcileReport> reconcile(const std::set<std::string>& known, const LaunchAgentsOptions& options) {
  const std::optional<std::string> owner = detail::owner_home_text();
  const bool overridden = halyn_home::override_root().has_value();
  ReconcileReport report;
  auto labels = list_installed(options);
  if (!labels) {
    if (labels.error().kind == OsScheduleErrc::no_backend) return report;
    return std::unexpected(labels.error());
  }
  std::vector<std::string> orphans;
  for (const std::string& label : *labels) {
    const PlistOwnership ownership =
        plist_ownership(read_text_or_empty(*options.fs, plist_path(options, label)), owner);
    const bool owned = ownership == PlistOwnership::ours || (ownership == PlistOwnership::unmarked && !overridden);
    if (!owned) continue;
    if (known.contains(label)) {
      ++report.kept;
    } else {
      orphans.push_back(label);
    }
  }
  for (const std::string& label : orphans) {
    auto removed = uninstall(label, options);
    if (removed) {
      report.removed.push_back(label);
    } else {
      report.errors.push_back(fmt::format("{}: {}", label, removed.error().message));
    }
  }
  return report;
}

OsScheduleResult<ReconcileReport> reconcile_with_tasks(const std::vector<Task>& tasks,
                                                       const LaunchAgentsOptions& options) {
  std::set<std::string> known;
  for (const Task& task : tasks) {
    if (task.trigger == TaskTrigger::cron || task.trigger == TaskTrigger::interval) known.insert(task_label(task.id));
  }
  return reconcile(known, options);
}

}  // namespace halyn_scheduler
