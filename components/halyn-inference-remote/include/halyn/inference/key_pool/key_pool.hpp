// The API keys of remote endpoints: resolved once, leased one per request,
// spread by projected load, kept out of use for a minute after a rate limit,
// and counted per key.
//
// A key is known by its label: the variable it came from, or that name with
// the segment index ("VAR[2]") when the variable holds a comma-separated list.
// Labels are what logs, statistics and reports show; key values are
// `SecretText`, revealed only where the request header is built, and never
// reach an event or a file. Registration only adds: a label once registered
// keeps its key for the life of the pool.
//
// Lease choice: keys rate-limited less than 60 s ago are skipped; fresh keys
// (never leased) score 0, others the tokens they spent plus the expected
// tokens of their requests in flight (in_flight x 1000 before any
// completion). All-fresh candidates go round-robin, otherwise the lowest
// score wins (ties to the first registered); when every key cools down the
// one limited longest ago is leased, with a warning.
//
// Thread-safety: `KeyPool` is one asynchronous read-write lock around its
// map; registration, leasing and reports take it for writing, `save_stats`
// for reading. Registration looks up only the names that are not labels of
// the endpoint yet (none, for an endpoint registered before with one key per
// variable), on the blocking pool before it takes the write lock, so a slow
// credential lookup delays no other lease; the pool's coroutines therefore
// need the process-wide runtime.
// `EndpointKeys` has no lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_inference::key_pool {

// Finds the value of a named key variable, or nothing; never fails. May take
// time (a secret-store lookup).
using KeyResolver = std::function<std::optional<halyn_core::SecretText>(std::string_view name)>;

// The named-credential lookup: the environment, the state root's env file,
// then the secret store (halyn/secrets/lookup.hpp). It blocks.
KeyResolver named_credential_resolver();

// The environment variable of that name when it is set and not empty, and
// nothing else.
KeyResolver environment_key_resolver();

struct KeyStats {
  std::string env_var;
  std::uint64_t total_requests = 0;
  std::uint64_t successes = 0;
  std::uint64_t failures = 0;
  std::uint64_t rate_limits = 0;
  std::uint64_t total_latency_ms = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t in_flight = 0;  // not saved
  std::uint64_t last_rate_limit_at = 0;
  std::uint64_t last_success_at = 0;
  friend bool operator==(const KeyStats&, const KeyStats&) = default;
};

struct KeyLease {
  halyn_core::SecretText key;
  std::string env_var;
};

struct LabeledKey {
  std::string label;
  halyn_core::SecretText key;
};

// One variable's value as (label, key) pairs: no comma gives the name and the
// trimmed value; otherwise one "NAME[i]" per non-blank segment, numbered from
// 0 with blank ones counted ("a,,b" gives [0] and [2]).
std::vector<LabeledKey> expand_multi_key(std::string_view name, const halyn_core::SecretText& value);

class EndpointKeys {
 public:
  explicit EndpointKeys(const halyn_core::WallClock& clock = halyn_core::system_clock_source()) : clock_(&clock) {}
  // An entry built from `names` the way registration builds one.
  EndpointKeys(const std::vector<std::string>& names, const KeyResolver& resolve,
               const halyn_core::WallClock& clock = halyn_core::system_clock_source());

  // Resolves and appends the keys of `names` whose labels are new.
  void add(const std::vector<std::string>& names, const KeyResolver& resolve);
  std::optional<KeyLease> lease();
  void report_success(std::string_view label, std::uint64_t latency_ms, std::uint64_t input_tokens,
                      std::uint64_t output_tokens);
  void report_failure(std::string_view label, bool rate_limited);

  const std::vector<LabeledKey>& keys() const { return keys_; }
  const std::map<std::string, KeyStats, std::less<>>& stats() const { return stats_; }
  std::uint64_t next_index() const { return next_index_; }

 private:
  KeyLease issue_lease(std::size_t index);

  std::vector<LabeledKey> keys_;
  std::map<std::string, KeyStats, std::less<>> stats_;
  std::uint64_t next_index_ = 0;
  const halyn_core::WallClock* clock_;
};

class KeyPool {
 public:
  explicit KeyPool(KeyResolver resolve = named_credential_resolver(),
                   const halyn_core::WallClock& clock = halyn_core::system_clock_source());

  boost::asio::awaitable<void> register_endpoint(std::string endpoint, std::vector<std::string> names);
  boost::asio::awaitable<std::optional<KeyLease>> lease(std::string endpoint);
  // A lease from the endpoint, else, when `name` resolves, one from the
  // endpoint registered with that one variable.
  boost::asio::awaitable<std::optional<KeyLease>> lease_or_env(std::string endpoint, std::string name);
  boost::asio::awaitable<void> report_success(std::string endpoint, std::string label, std::uint64_t latency_ms,
                                              std::uint64_t input_tokens, std::uint64_t output_tokens);
  boost::asio::awaitable<void> report_failure(std::string endpoint, std::string label, bool rate_limited);

  // The statistics document: endpoint name to the counters of each key
  // (labels and counters, never key values), pretty-printed.
  boost::asio::awaitable<std::string> stats_document();
  // Replaces `path` with the statistics document, atomically, so that saves
  // running at once always leave one complete document.
  boost::asio::awaitable<halyn_core::FsResult<void>> save_stats(halyn_core::FileSystem& fs,
                                                                std::filesystem::path path);

 private:
  using Endpoints = std::map<std::string, EndpointKeys, std::less<>>;
  halyn_core::AsyncRwLocked<Endpoints> endpoints_;
  KeyResolver resolve_;
  const halyn_core::WallClock* clock_;
};

}  // namespace halyn_inference::key_pool
