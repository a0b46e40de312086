#include "halyn/inference/key_pool/key_pool.hpp"

#include <algorithm>
#include <set>

#include "halyn/core/env.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/atomic_file.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/secrets/lookup.hpp"

namespace halyn_inference::key_pool {

// The saved form of a key's counters: every counter but the in-flight one.
inline const auto& json_record(std::type_identity<KeyStats>) {
  using namespace halyn_core::json;
  static const Record<KeyStats> record("KeyStats", {
                                                       field("env_var", &KeyStats::env_var),
                                                       field("total_requests", &KeyStats::total_requests),
                                                       field("successes", &KeyStats::successes),
                                                       field("failures", &KeyStats::failures),
                                                       field("rate_limits", &KeyStats::rate_limits),
                                                       field("total_latency_ms", &KeyStats::total_latency_ms),
                                                       field("total_input_tokens", &KeyStats::total_input_tokens),
                                                       field("total_output_tokens", &KeyStats::total_output_tokens),
                                                       field("last_rate_limit_at", &KeyStats::last_rate_limit_at),
                                                       field("last_success_at", &KeyStats::last_success_at),
                                                   });
  return record;
}

namespace {

constexpr std::string_view kKeyPoolTarget = "halyn_inference::key_pool";
constexpr std::uint64_t kRateLimitCooldownSecs = 60;

template <class Endpoints>
std::string render_stats(const Endpoints& pool) {
  std::map<std::string, std::vector<KeyStats>> document;
  for (const auto& [name, keys] : pool) {
    auto& rows = document[name];
    for (const auto& [label, stats] : keys.stats()) rows.push_back(stats);
  }
  return halyn_core::json::write_pretty(document);
}

// The values `names` resolve to, looked up one by one; those that resolve
// to nothing are left out.
std::map<std::string, halyn_core::SecretText, std::less<>> resolve_all(const std::vector<std::string>& names,
                                                                       const KeyResolver& resolve) {
  std::map<std::string, halyn_core::SecretText, std::less<>> values;
  for (const auto& name : names) {
    if (values.contains(name)) continue;
    if (auto value = resolve(name)) values.emplace(name, std::move(*value));
  }
  return values;
}

void log_registered(const std::string& endpoint, const EndpointKeys& keys) {
  halyn_core::log::debug(kKeyPoolTarget, "registered endpoint keys",
                         {{"endpoint", endpoint}, {"key_count", keys.keys().size()}});
}

}  // namespace

KeyResolver named_credential_resolver() {
  return [](std::string_view name) { return halyn_secrets::resolve_env_or_keychain(name); };
}

KeyResolver environment_key_resolver() {
  return [](std::string_view name) -> std::optional<halyn_core::SecretText> {
    auto value = halyn_core::env_value(std::string(name).c_str());
    if (!value || value->empty()) return std::nullopt;
    return halyn_core::SecretText(std::move(*value));
  };
}

std::vector<LabeledKey> expand_multi_key(std::string_view name, const halyn_core::SecretText& value) {
  std::string_view text = value.reveal();
  std::vector<LabeledKey> out;
  if (text.find(',') == std::string_view::npos) {
    out.push_back({std::string(name), halyn_core::SecretText(std::string(halyn_core::trim_whitespace(text)))});
    return out;
  }
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string_view segment = halyn_core::trim_whitespace(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!segment.empty()) {
      out.push_back({std::string(name) + "[" + std::to_string(index) + "]", halyn_core::SecretText(std::string(segment))});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
  return out;
}

EndpointKeys::EndpointKeys(const std::vector<std::string>& names, const KeyResolver& resolve,
                           const halyn_core::WallClock& clock)
    : clock_(&clock) {
  add(names, resolve);
}

void EndpointKeys::add(const std::vector<std::string>& names, const KeyResolver& resolve) {
  std::set<std::string, std::less<>> labels;
  for (const auto& key : keys_) labels.insert(key.label);
  std::vector<LabeledKey> kept;
  for (const auto& name : names) {
    if (labels.contains(name)) continue;
    auto value = resolve(name);
    if (!value) continue;
    for (auto& pair : expand_multi_key(name, *value)) {
      if (labels.insert(pair.label).second) kept.push_back(std::move(pair));
    }
  }
  for (auto& pair : kept) {
    if (!stats_.contains(pair.label)) stats_.emplace(pair.label, KeyStats{.env_var = pair.label});
    keys_.push_back(std::move(pair));
  }
}

KeyLease EndpointKeys::issue_lease(std::size_t index) {
  const LabeledKey& chosen = keys_[index];
  if (auto it = stats_.find(chosen.label); it != stats_.end()) {
    it->second.in_flight += 1;
    it->second.total_requests += 1;
  }
  return KeyLease{chosen.key, chosen.label};
}

std::optional<KeyLease> EndpointKeys::lease() {
  if (keys_.empty()) return std::nullopt;
  const std::uint64_t now = halyn_core::unix_seconds(*clock_);
  struct Candidate {
    std::size_t index;
    double score;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(keys_.size());
  bool all_fresh = true;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    auto it = stats_.find(keys_[i].label);
    const KeyStats* s = it == stats_.end() ? nullptr : &it->second;
    if (s != nullptr && s->last_rate_limit_at != 0) {
      std::uint64_t since = now > s->last_rate_limit_at ? now - s->last_rate_limit_at : 0;
      if (now == 0 || since < kRateLimitCooldownSecs) continue;
    }
    double score = 0.0;
    if (s != nullptr && s->total_requests != 0) {
      std::uint64_t completed = s->successes + s->failures + s->rate_limits;
      double tokens = static_cast<double>(s->total_input_tokens + s->total_output_tokens);
      double in_flight = static_cast<double>(s->in_flight);
      score = completed == 0 ? in_flight * 1000.0 : tokens + in_flight * tokens / static_cast<double>(completed);
      all_fresh = false;
    }
    candidates.push_back({i, score});
  }
  if (candidates.empty()) {
    std::size_t oldest = 0;
    std::optional<std::uint64_t> oldest_at;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      auto it = stats_.find(keys_[i].label);
      if (it == stats_.end()) continue;
      if (!oldest_at || it->second.last_rate_limit_at < *oldest_at) {
        oldest = i;
        oldest_at = it->second.last_rate_limit_at;
      }
    }
    halyn_core::log::warn(kKeyPoolTarget, "all keys rate-limited, using oldest-cooldown key",
                          {{"env_var", keys_[oldest].label}});
    return issue_lease(oldest);
  }
  if (all_fresh) {
    std::size_t position = static_cast<std::size_t>(next_index_ % candidates.size());
    next_index_ = position + 1;
    return issue_lease(candidates[position].index);
  }
  auto best = std::min_element(candidates.begin(), candidates.end(),
                               [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  return issue_lease(best->index);
}

void EndpointKeys::report_success(std::string_view label, std::uint64_t latency_ms, std::uint64_t input_tokens,
                                  std::uint64_t output_tokens) {
  auto it = stats_.find(label);
  if (it == stats_.end()) return;
  KeyStats& s = it->second;
  s.successes += 1;
  if (s.in_flight > 0) s.in_flight -= 1;
  s.total_latency_ms += latency_ms;
  s.total_input_tokens += input_tokens;
  s.total_output_tokens += output_tokens;
  s.last_success_at = halyn_core::unix_seconds(*clock_);
}

void EndpointKeys::report_failure(std::string_view label, bool rate_limited) {
  auto it = stats_.find(label);
  if (it == stats_.end()) return;
  KeyStats& s = it->second;
  if (s.in_flight > 0) s.in_flight -= 1;
  if (rate_limited) {
    s.rate_limits += 1;
    s.last_rate_limit_at = halyn_core::unix_seconds(*clock_);
  } else {
    s.failures += 1;
  }
}

KeyPool::KeyPool(KeyResolver resolve, const halyn_core::WallClock& clock)
    : resolve_(std::move(resolve)), clock_(&clock) {}

boost::asio::awaitable<void> KeyPool::register_endpoint(std::string endpoint, std::vector<std::string> names) {
  // A name that is already a label of the endpoint is not read again, so
  // an endpoint registered before, as it is before each of its requests,
  // usually has nothing to look up and is done under one hold of the lock.
  // The other names are looked up first, as lookups may block for long (a
  // keychain tool, the daemon's broker): on the blocking pool, before the
  // write lock is taken, so a slow one holds back no lease.
  std::vector<std::string> unread;
  {
    auto pool = co_await endpoints_.write();
    auto it = pool->find(endpoint);
    for (const auto& name : names) {
      if (it == pool->end() || !it->second.stats().contains(name)) unread.push_back(name);
    }
    if (unread.empty()) {
      if (it == pool->end()) it = pool->emplace(endpoint, EndpointKeys(*clock_)).first;
      log_registered(endpoint, it->second);
      co_return;
    }
  }
  auto values = co_await halyn_core::run_blocking([this, &unread] { return resolve_all(unread, resolve_); });
  const KeyResolver resolved = [&values](std::string_view name) -> std::optional<halyn_core::SecretText> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  auto pool = co_await endpoints_.write();
  auto it = pool->find(endpoint);
  if (it == pool->end()) it = pool->emplace(endpoint, EndpointKeys(*clock_)).first;
  it->second.add(names, resolved);
  log_registered(endpoint, it->second);
}

boost::asio::awaitable<std::optional<KeyLease>> KeyPool::lease(std::string endpoint) {
  auto pool = co_await endpoints_.write();
  auto it = pool->find(endpoint);
  if (it == pool->end()) co_return std::nullopt;
  co_return it->second.lease();
}

boost::asio::awaitable<std::optional<KeyLease>> KeyPool::lease_or_env(std::string endpoint, std::string name) {
  if (auto leased = co_await lease(endpoint)) co_return leased;
  const bool known = co_await halyn_core::run_blocking([this, &name] { return resolve_(name).has_value(); });
  if (!known) co_return std::nullopt;
  std::vector<std::string> names;
  names.push_back(std::move(name));
  co_await register_endpoint(endpoint, std::move(names));
  co_return co_await lease(endpoint);
}

boost::asio::awaitable<void> KeyPool::report_success(std::string endpoint, std::string label,
                                                     std::uint64_t latency_ms, std::uint64_t input_tokens,
                                                     std::uint64_t output_tokens) {
  auto pool = co_await endpoints_.write();
  auto it = pool->find(endpoint);
  if (it != pool->end()) it->second.report_success(label, latency_ms, input_tokens, output_tokens);
}

boost::asio::awaitable<void> KeyPool::report_failure(std::string endpoint, std::string label, bool rate_limited) {
  auto pool = co_await endpoints_.write();
  auto it = pool->find(endpoint);
  if (it != pool->end()) it->second.report_failure(label, rate_limited);
}

boost::asio::awaitable<std::string> KeyPool::stats_document() {
  auto pool = co_await endpoints_.read();
  co_return render_stats(*pool);
}

boost::asio::awaitable<halyn_core::FsResult<void>> KeyPool::save_stats(halyn_core::FileSystem& fs,
                                                                       std::filesystem::path path) {
  // The read hold lasts through the write, as a save reads a consistent pool.
  auto pool = co_await endpoints_.read();
  std::string text = render_stats(*pool);
  if (auto made = halyn_core::create_directories(fs, path.parent_path()); !made) co_return made;
  co_return halyn_core::write_file_atomically(fs, path, text);
}

}  // namespace halyn_inference::key_pool
