#include "halyn/inference/outcome/outcome_tracker.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/remote/redaction.hpp"
#include "halyn/proto/version.hpp"

namespace halyn_inference::outcome {

inline const auto& json_enum(std::type_identity<InferenceTask>) {
  static const halyn_core::json::Enumeration<InferenceTask> e({{InferenceTask::generate, "generate"},
                                                               {InferenceTask::embed, "embed"},
                                                               {InferenceTask::classify, "classify"},
                                                               {InferenceTask::code, "code"},
                                                               {InferenceTask::reasoning, "reasoning"}});
  return e;
}

inline const auto& json_enum(std::type_identity<UnattributedReason>) {
  static const halyn_core::json::Enumeration<UnattributedReason> e(
      {{UnattributedReason::capability, "capability"},
       {UnattributedReason::account, "account"},
       {UnattributedReason::resource_blocked, "resource_blocked"},
       {UnattributedReason::content_refused, "content_refused"},
       {UnattributedReason::cancelled, "cancelled"},
       {UnattributedReason::unregistered, "unregistered"}});
  return e;
}

inline const auto& json_record(std::type_identity<TaskStats>) {
  using namespace halyn_core::json;
  static const Record<TaskStats> record("TaskStats", {
                                                         field("calls", &TaskStats::calls),
                                                         field("successes", &TaskStats::successes),
                                                         field("failures", &TaskStats::failures),
                                                         field("avg_latency_ms", &TaskStats::avg_latency_ms),
                                                         field("ema_quality", &TaskStats::ema_quality),
                                                         field("prior_sample_size", &TaskStats::prior_sample_size),
                                                         field("quality_observations", &TaskStats::quality_observations),
                                                     });
  return record;
}

inline const auto& json_record(std::type_identity<ModelProfile>) {
  using namespace halyn_core::json;
  using P = ModelProfile;
  static const Record<P> record("ModelProfile", {
                                                    field("model_id", &P::model_id),
                                                    field("total_calls", &P::total_calls),
                                                    field("success_count", &P::success_count),
                                                    field("fail_count", &P::fail_count),
                                                    field("total_latency_ms", &P::total_latency_ms),
                                                    field("total_input_tokens", &P::total_input_tokens),
                                                    field("total_output_tokens", &P::total_output_tokens),
                                                    field("total_cache_read_input_tokens",
                                                          &P::total_cache_read_input_tokens),
                                                    field("total_cache_creation_input_tokens",
                                                          &P::total_cache_creation_input_tokens),
                                                    field("task_stats", &P::task_stats),
                                                    field("ema_quality", &P::ema_quality),
                                                    field("prior_sample_size", &P::prior_sample_size),
                                                    field("quality_observations", &P::quality_observations),
                                                    field("quality_per_1k_tokens", &P::quality_per_1k_tokens),
                                                    field("updated_at", &P::updated_at),
                                                });
  return record;
}

inline const auto& json_record(std::type_identity<OutcomeLedgerEntry>) {
  using namespace halyn_core::json;
  using E = OutcomeLedgerEntry;
  auto zero = [](std::uint64_t n) { return n == 0; };
  static const Record<E> record("OutcomeLedgerEntry",
                                {
                                    field("trace_id", &E::trace_id),
                                    field("model_id", &E::model_id),
                                    field("task", &E::task),
                                    field("routing_reason", &E::routing_reason),
                                    field("latency_ms", &E::latency_ms),
                                    field("input_tokens", &E::input_tokens),
                                    field("output_tokens", &E::output_tokens),
                                    field("cache_read_input_tokens", &E::cache_read_input_tokens).or_default().omit_if(zero),
                                    field("cache_creation_input_tokens", &E::cache_creation_input_tokens)
                                        .or_default()
                                        .omit_if(zero),
                                    field("success", &E::success),
                                    field("quality", &E::quality),
                                    field("error", &E::error),
                                    field("project_id", &E::project_id),
                                    field("intent", &E::intent),
                                    field("attribution", &E::attribution),
                                    field("halyn_version", &E::halyn_version),
                                    field("timestamp", &E::timestamp),
                                });
  return record;
}

namespace {

constexpr std::size_t kKeptTextChars = 256;

// The run after each "Bearer " (up to white space) becomes "[REDACTED]".
std::string mask_bearer_tokens(std::string_view text) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = text.find(kBearer, pos);
    if (at == std::string_view::npos) break;
    std::size_t start = at + kBearer.size();
    std::size_t end = start;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
    out.append(text.substr(pos, start - pos));
    if (end > start) out += "[REDACTED]";
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string cut_to_chars(std::string text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (chars == kKeptTextChars) {
      text.resize(i);
      text += "…";
      return text;
    }
    ++chars;
  }
  return text;
}

// Rate limits and model faults move quality; transport, server or access
// failures and bad requests do not.
enum class FailureKind { rate_limit, transport, bad_request, model_fault };

FailureKind classify_failure(std::string_view text) {
  if (text.contains("429") || text.contains("RESOURCE_EXHAUSTED")) {
    return FailureKind::rate_limit;
  }
  std::string lower = halyn_core::ascii_lower(text);
  if (halyn_core::contains_any(
          lower, {"timeout", "timed out", "deadline", "connection", "connect error", "reset by peer", "broken pipe",
                  "network", "unreachable", "eof", "stream closed", "socket", "503", "502", "504",
                  "internal server error", "service unavailable", "temporarily unavailable", "overloaded",
                  "unauthorized", "unauthenticated", "forbidden", "permission denied", "authentication",
                  "invalid_client", "invalid api key"})) {
    return FailureKind::transport;
  }
  if (lower.contains("bad request")) return FailureKind::bad_request;
  return FailureKind::model_fault;
}

}  // namespace

std::string_view task_wire_name(InferenceTask task) { return halyn_core::json::enum_text(task); }

ModelProfile ModelProfile::make(std::string model_id, std::uint64_t now) {
  ModelProfile p;
  p.model_id = std::move(model_id);
  p.updated_at = now;
  return p;
}

const TaskStats* ModelProfile::task_stats_of(InferenceTask task) const {
  auto it = task_stats.find(std::string(task_wire_name(task)));
  return it == task_stats.end() ? nullptr : &it->second;
}

std::string ledger_line(const OutcomeLedgerEntry& entry) { return halyn_core::json::write(entry); }

std::string profiles_document(const std::vector<ModelProfile>& profiles) {
  return halyn_core::json::write_pretty(profiles);
}

std::string redact_secrets(std::string_view text) {
  return mask_bearer_tokens(remote::redact_url_credentials(text));
}

std::string redact_error(std::string_view text) { return cut_to_chars(redact_secrets(text)); }

std::uint64_t OutcomeTracker::now() const { return halyn_core::unix_seconds(*clock_); }

ModelProfile& OutcomeTracker::profile_for(const std::string& model_id) {
  auto it = profiles_.find(model_id);
  if (it == profiles_.end()) it = profiles_.emplace(model_id, ModelProfile::make(model_id, now())).first;
  return it->second;
}

void OutcomeTracker::push_ledger(OutcomeLedgerEntry entry) {
  if (ledger_.size() >= kLedgerCapacity) ledger_.pop_front();
  ledger_.push_back(std::move(entry));
}

OutcomeLedgerEntry OutcomeTracker::entry_from(const InferenceOutcome& o) const {
  OutcomeLedgerEntry e;
  e.trace_id = o.trace_id;
  e.model_id = o.model_id;
  e.task = o.task;
  e.routing_reason = o.routing_reason;
  e.latency_ms = o.latency_ms;
  e.input_tokens = o.input_tokens;
  e.output_tokens = o.output_tokens;
  e.cache_read_input_tokens = o.cache_read_input_tokens;
  e.cache_creation_input_tokens = o.cache_creation_input_tokens;
  e.halyn_version = std::string(halyn_proto::kClientVersion);
  e.timestamp = now();
  return e;
}

std::string OutcomeTracker::record_start(std::string_view model_id, InferenceTask task,
                                         std::string_view routing_reason) {
  trace_counter_ += 1;
  std::uint64_t started = now();
  std::string id = fmt::format("t-{}-{}", started, trace_counter_);
  InferenceOutcome o;
  o.trace_id = id;
  o.model_id = std::string(model_id);
  o.task = task;
  o.routing_reason = redact_error(routing_reason);
  o.started_at = started;
  pending_.insert_or_assign(id, std::move(o));
  return id;
}

void OutcomeTracker::record_complete(std::string_view trace_id, std::uint64_t latency_ms, std::uint64_t input_tokens,
                                     std::uint64_t output_tokens) {
  record_complete_cached(trace_id, latency_ms, input_tokens, output_tokens, 0, 0);
}

void OutcomeTracker::record_complete_cached(std::string_view trace_id, std::uint64_t latency_ms,
                                            std::uint64_t input_tokens, std::uint64_t output_tokens,
                                            std::uint64_t cache_read, std::uint64_t cache_creation) {
  auto it = pending_.find(trace_id);
  if (it == pending_.end()) return;
  InferenceOutcome& o = it->second;
  o.latency_ms = latency_ms;
  o.input_tokens = input_tokens;
  o.output_tokens = output_tokens;
  o.cache_read_input_tokens = cache_read;
  o.cache_creation_input_tokens = cache_creation;
  const bool success = output_tokens > 0;
  if (success) o.success_counted = true;

  ModelProfile& p = profile_for(o.model_id);
  p.total_calls += 1;
  p.total_latency_ms += latency_ms;
  p.total_input_tokens += input_tokens;
  p.total_output_tokens += output_tokens;
  p.total_cache_read_input_tokens += cache_read;
  p.total_cache_creation_input_tokens += cache_creation;
  if (success) p.success_count += 1;

  TaskStats& t = p.task_stats[std::string(task_wire_name(o.task))];
  t.calls += 1;
  if (success) t.successes += 1;
  t.avg_latency_ms += (static_cast<double>(latency_ms) - t.avg_latency_ms) / static_cast<double>(t.calls);

  p.updated_at = now();
  dirty_ = true;
}

void OutcomeTracker::record_failure(std::string_view trace_id, std::string_view error_text) {
  auto it = pending_.find(trace_id);
  if (it == pending_.end()) return;
  const InferenceOutcome& o = it->second;
  ModelProfile& p = profile_for(o.model_id);
  p.total_calls += 1;
  p.fail_count += 1;

  FailureKind kind = classify_failure(error_text);
  TaskStats& t = p.task_stats[std::string(task_wire_name(o.task))];
  t.failures += 1;
  switch (kind) {
    case FailureKind::rate_limit:
      rate_limited_models_.insert(o.model_id);
      p.ema_quality *= 0.1;
      p.quality_observations += 1;
      t.ema_quality *= 0.1;
      t.quality_observations += 1;
      break;
    case FailureKind::model_fault:
      p.ema_quality = 0.8 * p.ema_quality + 0.2 * 0.0;
      p.quality_observations += 1;
      t.ema_quality *= 0.8;
      t.quality_observations += 1;
      break;
    case FailureKind::transport:
    case FailureKind::bad_request: break;
  }
  p.updated_at = now();
  dirty_ = true;

  OutcomeLedgerEntry e = entry_from(o);
  e.success = false;
  if (kind == FailureKind::model_fault) e.quality = 0.0;
  e.error = redact_error(error_text);
  push_ledger(std::move(e));
  pending_.erase(it);
}

void OutcomeTracker::record_not_model_fault(std::string_view trace_id, std::string_view error_text,
                                            UnattributedReason reason) {
  auto it = pending_.find(trace_id);
  if (it == pending_.end()) return;
  OutcomeLedgerEntry e = entry_from(it->second);
  e.error = redact_error(error_text);
  e.attribution = reason;
  pending_.erase(it);
  push_ledger(std::move(e));
}

void OutcomeTracker::record_capability_rejection(std::string_view trace_id, std::string_view error_text) {
  record_not_model_fault(trace_id, error_text, UnattributedReason::capability);
}

void OutcomeTracker::sweep_pending(std::uint64_t max_age_secs) { sweep_pending_at(now(), max_age_secs); }

void OutcomeTracker::sweep_pending_at(std::uint64_t now_secs, std::uint64_t max_age_secs) {
  std::uint64_t cutoff = now_secs > max_age_secs ? now_secs - max_age_secs : 0;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.started_at >= cutoff) {
      ++it;
      continue;
    }
    if (it->second.latency_ms != 0) {
      OutcomeLedgerEntry e = entry_from(it->second);
      e.timestamp = now_secs;
      if (it->second.success_counted) e.success = true;
      push_ledger(std::move(e));
    }
    it = pending_.erase(it);
  }
}

std::vector<OutcomeLedgerEntry> OutcomeTracker::drain_ledger() {
  std::vector<OutcomeLedgerEntry> out(std::make_move_iterator(ledger_.begin()), std::make_move_iterator(ledger_.end()));
  ledger_.clear();
  return out;
}

std::vector<ModelProfile> OutcomeTracker::export_profiles() const {
  std::vector<ModelProfile> out;
  out.reserve(profiles_.size());
  for (const auto& [id, p] : profiles_) {
    ModelProfile copy = p;
    std::uint64_t tokens = p.total_input_tokens + p.total_output_tokens + p.total_cache_read_input_tokens +
                           p.total_cache_creation_input_tokens;
    copy.quality_per_1k_tokens = tokens == 0 ? 0.0 : p.ema_quality * 1000.0 / static_cast<double>(tokens);
    out.push_back(std::move(copy));
  }
  return out;
}

halyn_core::FsResult<void> OutcomeTracker::save_to_file(halyn_core::FileSystem& fs,
                                                        const std::filesystem::path& path) const {
  std::string document = profiles_document(export_profiles());
  HALYN_TRY(halyn_core::create_directories(fs, path.parent_path()));
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  {
    HALYN_ASSIGN_OR_RETURN(auto fd, fs.open(halyn_core::kWorkingDirectory, temporary,
                                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    HALYN_TRY(fs.write(fd.get(), document));
  }
  return fs.rename(halyn_core::kWorkingDirectory, temporary, halyn_core::kWorkingDirectory, path);
}

halyn_core::FsResult<bool> OutcomeTracker::save_if_dirty(halyn_core::FileSystem& fs,
                                                         const std::filesystem::path& path) {
  if (!dirty_) return false;
  HALYN_TRY(save_to_file(fs, path));
  dirty_ = false;
  return true;
}

}  // namespace halyn_inference::outcome
