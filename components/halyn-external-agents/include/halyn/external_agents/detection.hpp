// Detection: which of the four coding-agent tools are installed, each
// described as an `ExternalAgentSpec`.
//
// For each adapter, the executable pinned through `HALYN_<ID>_BIN` (trimmed;
// blank counts as unset) or else every file of the adapter's name along the
// search path is a candidate. Search-path candidates under a scratch prefix
// ("/tmp/", "/private/tmp/", "/var/tmp/", "/dev/shm/") are never considered,
// and candidates that resolve to one file are taken once, at the first
// place. Candidates are checked and version-probed one after another until
// one answers:
// - the first that answers is chosen, with the version its output gives;
// - else the first whose probe failed silently (bad exit, blank or
//   non-UTF-8 output, a hang past 2 seconds, a signal other than 9) is
//   chosen, runnable and without a version;
// - else the first failure with a message makes the tool unusable: its
//   reason is the message, the pin note " (pinned by $VAR)" when pinned, and
//   " at <path>"; the agent record then carries the `not_executable` health record.
// A tool with no candidate is left out. Detection never fails as a whole and
// keeps no state: every call searches and probes afresh.
//
// Concurrency: the four adapters are probed at once on the calling task,
// joined on a strand of their own; file inspection runs on the worker.
// Destroying or cancelling a detection stops and reaps every probe child
// still running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/process.hpp"
#include "halyn/external_agents/adapters.hpp"
#include "halyn/external_agents/types.hpp"

namespace halyn_external_agents {

// `PATH` (empty when unset or not UTF-8) and `home_dir()` (else "/").
boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect(ProbeServices services = {});

// `detect_with_paths_filtered` with `production_scratch_prefixes()`.
boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect_with_paths(std::string path_var,
                                                                         std::filesystem::path home,
                                                                         ProbeServices services = {});

// The agent records of the tools found, sorted by id.
boost::asio::awaitable<std::vector<ExternalAgentSpec>> detect_with_paths_filtered(
    std::string path_var, std::filesystem::path home, std::vector<std::string> excluded_prefixes,
    ProbeServices services = {});

boost::asio::awaitable<std::optional<ExternalAgentSpec>> detect_one(const AgentAdapter& adapter, std::string path_var,
                                                                    std::filesystem::path home,
                                                                    std::vector<std::string> excluded_prefixes,
                                                                    ProbeServices services = {});

// What the version probe of one candidate gave.
struct ProbeAccepted {
  // Trimmed, non-empty UTF-8 text.
  std::string output;
};
struct ProbeFailed {
  std::string message;
};
struct ProbeSilent {};
using ProbeOutcome = std::variant<ProbeAccepted, ProbeFailed, ProbeSilent>;

// Runs `base_command(candidate)` with the adapter's version arguments and
// probe set-up; standard input empty, standard error dropped, at most
// `services.version_probe_limit`.
boost::asio::awaitable<ProbeOutcome> probe_version(const AgentAdapter& adapter, std::filesystem::path candidate,
                                                   ProbeServices services = {});

// The files named `binary` along `path_var` (":"-separated; empty entries
// skipped), in order: none under an excluded prefix, none whose own entry is
// missing (a dangling link stays), one per canonical file.
std::vector<std::filesystem::path> resolve_candidates(std::string_view binary, std::string_view path_var,
                                                      const std::vector<std::string>& excluded_prefixes);

// "HALYN_" + the id upper-cased with "-" as "_" + "_BIN".
std::string pin_env_var(std::string_view wire_id);
// The pinning variable's value trimmed of white space; none when unset, not
// UTF-8 or blank. A relative path stays relative.
std::optional<std::filesystem::path> pinned_binary(std::string_view wire_id);

// Why `path` cannot be run, before trying: missing, dangling link, not a
// regular file or without any execute bit. None when it may run.
std::optional<std::string> precheck_reason(const std::filesystem::path& path);

// A command that executes `path`: through its canonical file when that
// differs, with argument zero as given either way, so that a tool reached
// through a link sees the link's name.
halyn_core::ProcessSpec base_command(const std::filesystem::path& path);

// True when the agent record's execution is unusable or its health is `not_executable`.
bool is_not_executable(const ExternalAgentSpec& spec);

std::vector<std::string> production_scratch_prefixes();

// `HOME` when set (even empty), else `USERPROFILE`, else none.
std::optional<std::filesystem::path> home_dir();

// Whole seconds since the Unix epoch on `clock`; 0 before the epoch.
std::uint64_t now_secs(const halyn_core::WallClock& clock);

}  // namespace halyn_external_agents
