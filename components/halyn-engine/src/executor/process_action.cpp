#include <fcntl.h>

#include <utility>

#include "halyn/core/file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/validator/validate_action.hpp"
#include "run_path.hpp"

namespace halyn_engine::executor {

using halyn_core::json::Json;
using halyn_eventlog::EventKind;
using halyn_eventlog::EventSubject;

namespace {

struct Refusal {
  std::string stage;
  std::string reason;
};

std::optional<Refusal> capability_refusal(const CapabilitySet& granted, const halyn_ir::Action& action) {
  using halyn_ir::ActionType;
  if (action.type == ActionType::tool_call && action.tool && !granted.tool_allowed(*action.tool)) {
    return Refusal{"capability", halyn_core::make_error(ActionErrc::tool_denied, *action.tool).message};
  }
  if (action.type == ActionType::state_write || action.type == ActionType::state_read) {
    auto key = action.parameters.find("key");
    if (key != action.parameters.end() && key->second.is_string()) {
      const auto& name = key->second.get_ref<const std::string&>();
      if (!granted.state_key_allowed(name)) {
        return Refusal{"capability", halyn_core::make_error(ActionErrc::state_key_denied, name).message};
      }
    }
  }
  return std::nullopt;
}

template <class Items, class Text>
std::string joined(const Items& items, Text text) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += "; ";
    out += text(item);
  }
  return out;
}

// A copy of a cached result answering another action: nothing ran for it.
halyn_ir::ActionResult deduplicated_result(const halyn_ir::ActionResult& cached, std::string action_id) {
  halyn_ir::ActionResult result;
  result.action_id = std::move(action_id);
  result.status = cached.status;
  result.output = cached.output;
  result.error = cached.error;
  result.terminal = cached.terminal;
  result.duration_ms = 0.0;
  result.timestamp = halyn_core::DateTime::now();
  return result;
}

}  // namespace

boost::asio::awaitable<ProcessedAction> process_action_inner(Runtime& runtime, halyn_ir::Action action,
                                                             std::optional<std::string> session_id,
                                                             std::string proposal_id,
                                                             std::optional<CallerContext> caller) {
  return detail::run_stage_alone(process_action_inner, runtime, std::move(action), std::move(session_id),
                                 std::move(proposal_id), std::move(caller));
}

boost::asio::awaitable<ProcessedAction> process_action_inner(Runtime& runtime,
                                                             std::shared_ptr<const halyn_ir::Action> shared_action,
                                                             std::optional<std::string> session_id,
                                                             std::string proposal_id,
                                                             std::optional<CallerContext> caller,
                                                             const ActionSettings& settings) {
  const RuntimeServices& services = *runtime.services();
  const halyn_ir::Action& action = *shared_action;
  // Each event is given its own copy of the ids where it is appended, and
  // no other copy is made.
  const auto subject = [&] { return EventSubject{action.id, proposal_id}; };
  std::optional<Refusal> refusal;
  // Each hold below is try-locked, then awaited (see the run path's idioms).
  if (settings.capabilities) refusal = capability_refusal(*settings.capabilities, action);
  if (!refusal) {
    halyn_validator::ValidationResult validation;
    {
      auto schemas = services.tool_schemas->try_read();
      if (!schemas) schemas.emplace(co_await services.tool_schemas->read());
      validation = halyn_validator::validate_action(action, *services.state, **schemas);
    }
    if (!validation.errors.empty()) {
      refusal = Refusal{"validation", joined(validation.errors, [](const auto& e) { return e.message; })};
    }
  }
  if (!refusal) {
    std::vector<halyn_policy::PolicyViolation> violations;
    {
      auto engine = services.policy->try_read();
      if (!engine) engine.emplace(co_await services.policy->read());
      violations = (*engine)->check(action, *services.state);
    }
    if (session_id) {
      std::shared_ptr<SharedPolicy> session_engine;
      {
        auto sessions = co_await services.session_policies->read();
        if (auto it = sessions->find(*session_id); it != sessions->end()) session_engine = it->second;
      }
      if (!session_engine) {
        refusal = Refusal{"policy", halyn_core::make_error(ActionErrc::unknown_session, *session_id).message};
      } else {
        auto engine = co_await session_engine->read();
        auto more = engine->check(action, *services.state);
        violations.insert(violations.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
    }
    if (!refusal && !violations.empty()) {
      refusal = Refusal{"policy", joined(violations, [](const halyn_policy::PolicyViolation& v) {
                          return halyn_core::make_error(ActionErrc::policy_violation, v.policy, v.reason).message;
                        })};
    }
  }
  if (refusal) {
    auto log = co_await services.event_log->lock();
    log->append(refusal->stage == "policy" ? EventKind::policy_violation : EventKind::action_rejected, subject(),
                action_outcome_data(refusal->stage, refusal->reason, false, std::nullopt));
    co_return ProcessedAction{rejected_result(action.id, std::move(refusal->reason)), 0};
  }

  const bool cacheable = action.idempotent && action.invocation_mode == halyn_ir::ToolInvocationMode::one_shot;
  std::optional<std::string> cache_key;
  if (cacheable) {
    cache_key = idempotency_key(action, caller);
    auto cache = co_await services.idempotency_cache->lock();
    if (auto hit = cache->find(*cache_key); hit != cache->end()) {
      auto log = co_await services.event_log->lock();
      log->append(EventKind::action_deduplicated, subject(),
                  {{"cached_action_id", hit->second.action_id}, {"attempted", false}, {"stage", "idempotency_cache"}});
      co_return ProcessedAction{deduplicated_result(hit->second, action.id), 0};
    }
  }

  {
    auto log = services.event_log->try_lock();
    if (!log) log.emplace(co_await services.event_log->lock());
    (*log)->append(EventKind::action_validated, subject(), {}, settings.clock.now());
  }
  auto processed =
      co_await execute_with_retry(runtime, shared_action, std::move(session_id), std::move(proposal_id),
                                  std::move(caller), settings);

  if (cache_key && processed.result.status == halyn_ir::ActionStatus::succeeded) {
    {
      auto cache = co_await services.idempotency_cache->lock();
      cache->insert_or_assign(*cache_key, processed.result);
    }
    co_await journal_idempotency(runtime, std::move(*cache_key), processed.result);
  }
  if (halyn_core::log::enabled()) {
    halyn_core::log::info(kLogTarget, "action completed",
                          {{"status", halyn_core::json::to_value(processed.result.status)},
                           {"duration_ms", processed.result.duration_ms ? Json(*processed.result.duration_ms) : Json()}});
  }
  co_return processed;
}

boost::asio::awaitable<void> journal_idempotency(Runtime& runtime, std::string key,
                                                 std::optional<halyn_ir::ActionResult> result) {
  std::optional<std::filesystem::path> path;
  {
    auto slot = co_await runtime.services()->idempotency_journal->read();
    path = *slot;
  }
  if (!path) co_return;
  std::string line = halyn_core::json::write(IdempotencyEntry{std::move(key), std::move(result)});
  line += '\n';
  auto& fs = halyn_core::default_file_system();
  halyn_core::FsResult<void> written = [&]() -> halyn_core::FsResult<void> {
    HALYN_ASSIGN_OR_RETURN(auto fd, fs.open(halyn_core::kWorkingDirectory, *path,
                                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    return fs.write(fd.get(), line);
  }();
  if (!written) {
    halyn_core::log::warn(kLogTarget, kJournalWriteFailed,
                          {{"path", Json(path->string())}, {"error", Json(written.error().message)}});
  }
}

}  // namespace halyn_engine::executor
