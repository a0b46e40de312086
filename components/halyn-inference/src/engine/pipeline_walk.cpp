// One pass of the generate pipeline: preconditions, the call's registry view,
// model choice, request shaping, the candidate chain, then the walk over the
// chain with its fallbacks.
//
// What must stay true:
// - the call reads one private registry copy from the view on; every lookup
//   is exact id first, then name;
// - the tracker's read lock is held only while routing, its write lock only
//   for one record call, never across a dispatch; the breaker mutex only for
//   the one or two record calls;
// - every event text that carries an error is redacted first.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/inference/admission/arithmetic.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/failure.hpp"
#include "halyn/inference/offload/controlled_termination.hpp"
#include "halyn/inference/registry/availability.hpp"
#include "halyn/inference/host_runner/runner.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "halyn/inference/tasks/chat_markup.hpp"
#include "halyn/inference/tasks/grounding.hpp"
#include "engine/engine_services.hpp"
#include "engine/pipeline.hpp"

namespace halyn_inference {

namespace saturating = halyn_core::saturating;
namespace {

using adaptive_router::AdaptiveRouter;
using adaptive_router::AdaptiveRoutingDecision;
using adaptive_router::TaskComplexity;
using halyn_core::log::Level;
using outcome::UnattributedReason;
using tasks::generate::GenerateRequest;

constexpr std::string_view kCredentialStoreUnreadable =
    "Ostrel {} — unlock or grant access to the credential store, then retry";
constexpr std::string_view kNoRunner = "model declares ModelSource::Delegated but no inference runner is registered";
constexpr std::string_view kNoDispatch = "this model source has no text-generation dispatch";
constexpr std::string_view kNoModelsAvailable = "no models available";

using RunnerOutput = halyn_core::Result<host_runner::RunnerResult, host_runner::RunnerError>;

// What the call keeps from the choice of its model to the end of its walk.
struct WalkCall {
  std::optional<std::string> pinned_id;
  bool explicit_model = false;
  halyn_core::MonotonicClock::time_point started;
  registry::UnifiedRegistry registry;
  std::uint64_t estimate = 0;
  std::uint64_t needed_tokens = 0;
  bool has_tools = false;
  AdaptiveRoutingDecision decision;
  GenerateRequest working;
  std::optional<std::string> last_resort;
  std::optional<RouteCredentialFailure> credential_failure;
  std::vector<FallbackFrom> fallbacks;
  std::optional<InferenceError> last_error;
  std::optional<std::string> dead_lane;
  std::deque<std::string> queue;
  bool is_primary = true;
  halyn_core::log::Span span;

  std::uint64_t elapsed_ms() const {
    auto elapsed = halyn_core::steady_clock_source().now() - started;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  }
};

// One candidate taken from the queue, as the walk names it.
struct WalkCandidate {
  std::string text;
  const schema::ModelSchema* row = nullptr;
  std::string display_name;
  std::string model_id;
  std::string served_name;
  bool was_primary = false;
};

std::string joined_exclusions(const GenerateRequest& request) {
  if (!request.intent) return {};
  return fmt::format("{}", fmt::join(request.intent->exclude_models, ", "));
}

bool is_admitted_locally(const schema::ModelSource& source) {
  return std::holds_alternative<schema::ModelSource::Local>(source) ||
         std::holds_alternative<schema::ModelSource::Mlx>(source);
}

bool has_no_dispatch(const schema::ModelSource& source) {
  return std::holds_alternative<schema::ModelSource::Ollama>(source) ||
         std::holds_alternative<schema::ModelSource::WhisperCpp>(source) ||
         std::holds_alternative<schema::ModelSource::WindowsSpeech>(source) ||
         std::holds_alternative<schema::ModelSource::AppleFoundationModels>(source);
}

halyn_core::log::Span open_generate_span(const GenerateRequest& request) {
  auto span = halyn_core::log::Span::open(
      Level::info, detail::kPipelineTarget, "inference.generate",
      {"model", "max_tokens", "prompt_tokens", "completion_tokens", "latency_ms", "ttft_ms", "gen_ai.operation.name",
       "gen_ai.request.model", "gen_ai.response.model", "gen_ai.request.max_tokens", "gen_ai.request.temperature",
       "gen_ai.usage.input_tokens", "gen_ai.usage.output_tokens"});
  span.record("max_tokens", request.params.max_tokens);
  span.record("gen_ai.request.max_tokens", request.params.max_tokens);
  span.record("gen_ai.request.temperature", request.params.temperature);
  span.record("gen_ai.operation.name", "chat");
  return span;
}

boost::asio::awaitable<RunnerOutput> run_host_runner(std::shared_ptr<host_runner::InferenceRunner> host,
                                                     GenerateRequest request, host_runner::EventEmitter emitter) {
  co_return co_await host->generate(std::move(request), std::move(emitter));
}

// The walk's steps, as members of one call so the pipeline reads in order.
class GeneratePass {
 public:
  GeneratePass(InferenceEngine& engine, const catalog_identity::CatalogSnapshot& snapshot,
               const adaptive_router::ExclusionObserver& exclusion_observer,
               const remote::RetryObserver& retry_observer)
      : engine_(engine),
        services_(engine.services()),
        snapshot_(snapshot),
        exclusion_observer_(exclusion_observer),
        retry_observer_(retry_observer) {}

  boost::asio::awaitable<GenerateOutcome> run(GenerateRequest request) {
    call_.span = open_generate_span(request);
    if (auto refused = engine_.refuse_tarvic_generate(request)) co_return std::unexpected(std::move(*refused));
    HALYN_CO_TRY(offload::ensure_not_controlled_terminated());
    HALYN_CO_TRY(validate_expected_catalog_revision(request, snapshot_));
    if (request.model) call_.span.record("gen_ai.request.model", *request.model);
    call_.pinned_id = detail::take_exact_model_pin(request);
    call_.started = halyn_core::steady_clock_source().now();
    call_.explicit_model = request.model.has_value();

    std::optional<RouteCredentialFailure> seed = co_await build_registry_view(request);
    if (auto missing = check_named_model(request)) co_return std::unexpected(std::move(*missing));
    HALYN_CO_TRY(co_await choose_model(request));
    shape_request(std::move(request));
    build_chain(std::move(seed));
    co_return co_await walk();
  }

 private:
  // *B.* The registry copy of the call, and the credential problem met on the
  // way (which only colours the final error).
  boost::asio::awaitable<std::optional<RouteCredentialFailure>> build_registry_view(const GenerateRequest& request) {
    if (request.work_context) {
      auto routing = co_await engine_.work_context_routing_snapshot(*request.work_context, request.model);
      call_.registry = std::move(routing.registry);
      co_return std::move(routing.failure);
    }
    if (request.model) {
      call_.registry = engine_.catalog_registry_snapshot();
      co_return std::nullopt;
    }
    std::optional<RouteCredentialFailure> seed;
    std::optional<std::string> api_base;
    bool signed_out = false;
    auto credential = co_await services_.credentials->resolve_credential();
    if (!credential) {
      const std::string& text = credential.error().message;
      seed = RouteCredentialFailure{fmt::format(fmt::runtime(kCredentialStoreUnreadable), text), text};
    } else if (!credential->has_value()) {
      seed = ostrel_signed_out_route_failure();
      signed_out = true;
    } else {
      api_base = (*credential)->api_base;
    }
    call_.registry = engine_.unified_registry()->clone();
    call_.registry.prune_missing_on_disk_models();
    registry::refresh_routing_availability(
        call_.registry, api_base ? std::optional<std::string_view>(*api_base) : std::nullopt, signed_out);
    engine_.filter_disabled_local_models(call_.registry);
    co_return seed;
  }

  // *C.* A pinned id must be a row's exact id; a named model an id or a name.
  std::optional<InferenceError> check_named_model(const GenerateRequest& request) const {
    if (call_.pinned_id) {
      if (call_.registry.get(*call_.pinned_id) == nullptr) return InferenceError::model_not_found(*call_.pinned_id);
      return std::nullopt;
    }
    if (request.model && lookup_model(call_.registry, *request.model) == nullptr) {
      return InferenceError::model_not_found(*request.model);
    }
    return std::nullopt;
  }

  // *D.* and *E.* The routing inputs and the decision.
  boost::asio::awaitable<halyn_core::Result<void, InferenceError>> choose_model(const GenerateRequest& request) {
    call_.estimate = estimated_tokens(request, std::nullopt, call_.registry).estimated_tokens;
    call_.needed_tokens = saturating::add(call_.estimate, request.params.max_tokens);
    auto [cache_read, cache_write] = routing_cache_estimates(request, call_.estimate);
    call_.has_tools = request.tools && !request.tools->empty();
    const bool needs_vision = request_needs_vision(request);
    const intent::IntentHint* intent = request.intent ? &*request.intent : nullptr;
    {
      auto tracker = co_await services_.outcomes->read();
      std::optional<std::string> default_model = services_.config.default_model;
      auto excluded = AdaptiveRouter::build_exclude_set(intent, call_.registry);
      std::optional<std::string> pin = engine_.lane_pin_for(request, call_.registry);
      if (!pin) pin = std::move(default_model);
      if (pin && model_is_excluded(excluded, call_.registry, *pin)) pin.reset();
      std::optional<std::string> chosen = request.model ? request.model : pin;
      if (chosen) {
        call_.decision = explicit_decision(request, *chosen);
      } else {
        adaptive_router::RouteRequest route;
        route.prompt = request.prompt;
        route.estimated_total_tokens = call_.needed_tokens;
        route.estimated_input_tokens = call_.estimate;
        route.max_output_tokens = request.params.max_tokens;
        route.cache_read_tokens = cache_read;
        route.cache_write_tokens = cache_write;
        route.intent = intent;
        route.registry = &call_.registry;
        route.tracker = &*tracker;
        route.workload = request.params.workload;
        route.has_tools = call_.has_tools;
        route.needs_vision = needs_vision;
        call_.decision = services_.router.route_with_exclusion_observer(route, exclusion_observer_);
      }
    }
    const auto& decision = call_.decision;
    if (decision.model_id.empty()) co_return std::unexpected(InferenceError::no_eligible_model(joined_exclusions(request)));
    if (decision.compaction_needed) {
      halyn_core::log::info(detail::kPipelineTarget, "prompt exceeds model context window — compaction or truncation needed",
                            {{"model", decision.model_name},
                             {"prompt_tokens", call_.estimate},
                             {"context_window", decision.context_window}});
    }
    halyn_core::log::debug(detail::kPipelineTarget, "adaptive-routed generate request",
                           {{"model", decision.model_name},
                            {"strategy", std::string(adaptive_router::debug_name(decision.strategy))},
                            {"reason", decision.reason}});
    co_return halyn_core::Result<void, InferenceError>{};
  }

  AdaptiveRoutingDecision explicit_decision(const GenerateRequest& request, const std::string& model) const {
    AdaptiveRoutingDecision decision;
    decision.model_id = model;
    decision.model_name = model;
    decision.reason = "explicit model";
    decision.confidence = 0.5;
    const auto* row = lookup_model(call_.registry, model);
    decision.context_window = row != nullptr ? row->context_length : 0;
    decision.compaction_needed = decision.context_window != 0 && call_.needed_tokens > decision.context_window;
    decision.complexity = TaskComplexity::assess(request.prompt, services_.router.code_symbol_parser());
    decision.strategy = adaptive_router::RoutingStrategy::explicit_choice;
    decision.task = outcome::InferenceTask::generate;
    return decision;
  }

  // *F.* The working request: `max_tokens` widened for the row, and
  // extended thinking switched on where it pays.
  void shape_request(GenerateRequest request) {
    call_.working = std::move(request);
    const auto* row = lookup_model(call_.registry, call_.decision.model_id);
    auto& params = call_.working.params;
    if (row != nullptr) params.max_tokens = resolved_max_tokens(params.max_tokens, *row);
    const bool code_intent = call_.working.intent && call_.working.intent->task == intent::TaskHint::code;
    if (auto budget = detail::automatic_thinking_budget(params, code_intent, call_.decision.complexity, row)) {
      params.budget_tokens = *budget;
      halyn_core::log::info(detail::kPipelineTarget, "auto-enabled extended thinking",
                            {{"model", call_.decision.model_name}, {"budget", *budget}, {"code_intent", code_intent}});
    }
  }

  // *G.* The chain, primary first, with the on-device last resort.
  void build_chain(std::optional<RouteCredentialFailure> seed) {
    std::vector<std::string> chain;
    chain.reserve(call_.decision.fallbacks.size() + 2);
    chain.push_back(call_.decision.model_id);
    chain.insert(chain.end(), call_.decision.fallbacks.begin(), call_.decision.fallbacks.end());
    call_.last_resort = detail::append_last_resort(chain, call_.registry, call_.working.params.strict_model,
                                                   call_.has_tools,
                                                   [&] { return engine_.first_installed_local_model(call_.has_tools); });
    if (seed && chain_includes_ostrel_route(call_.registry, chain)) call_.credential_failure = std::move(seed);
    call_.queue.assign(std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
  }

  boost::asio::awaitable<GenerateOutcome> walk() {
    while (!call_.queue.empty()) {
      WalkCandidate c = take_candidate();
      HALYN_CO_TRY(offload::ensure_not_controlled_terminated());
      c.was_primary = call_.is_primary;
      call_.is_primary = false;
      if (auto refusal = detail::tool_gate_refusal(call_.has_tools, c.row, c.text)) {
        skip(c, std::move(*refusal));
        continue;
      }
      HALYN_CO_TRY(validate_expected_catalog_row(call_.working, snapshot_, c.model_id));
      std::string trace_id;
      {
        auto tracker = co_await services_.outcomes->write();
        trace_id = tracker->record_start(c.model_id, call_.decision.task, call_.decision.reason);
      }
      // A candidate the registry lacks has nothing to dispatch to; its trace
      // stays pending until the tracker's sweep ends it.
      if (c.row == nullptr) co_return std::unexpected(InferenceError::model_not_found(c.text));

      if (std::holds_alternative<schema::ModelSource::Delegated>(c.row->source)) {
        if (auto result = co_await run_delegated(c, trace_id)) co_return std::move(*result);
        continue;
      }

      auto dispatched = co_await dispatch(c, trace_id);
      if (dispatched.fatal) co_return std::unexpected(std::move(*dispatched.fatal));
      if (dispatched.skipped) continue;
      if (dispatched.output) {
        co_return co_await succeed(c, trace_id, std::move(*dispatched.output));
      }
      if (auto fatal = co_await fail(c, trace_id, std::move(*dispatched.error))) {
        co_return std::unexpected(std::move(*fatal));
      }
    }
    InferenceError error =
        call_.last_error ? std::move(*call_.last_error) : InferenceError::inference_failed(std::string(kNoModelsAvailable));
    error = apply_route_failure_context(std::move(error), call_.credential_failure);
    co_await services_.outcome_files.auto_save_outcomes();
    co_return std::unexpected(std::move(error));
  }

  WalkCandidate take_candidate() {
    WalkCandidate c;
    c.text = std::move(call_.queue.front());
    call_.queue.pop_front();
    c.row = lookup_model(call_.registry, c.text);
    c.display_name = c.row != nullptr ? c.row->name : c.text;
    c.model_id = c.row != nullptr ? c.row->id : c.text;
    c.served_name = call_.pinned_id ? c.model_id : c.display_name;
    return c;
  }

  // A candidate passed over without a dispatch: its fallback record and the
  // error the end of the chain may surface.
  void skip(const WalkCandidate& c, InferenceError error) {
    record_fallback_from(call_.fallbacks, c.display_name, error);
    call_.last_error = std::move(error);
  }

  struct Dispatched {
    std::optional<CandidateOutput> output;
    std::optional<InferenceError> error;
    std::optional<InferenceError> fatal;
    bool skipped = false;
  };

  // *2.3* to *3.* Admission for local sources, then the source's dispatch.
  boost::asio::awaitable<Dispatched> dispatch(const WalkCandidate& c, const std::string& trace_id) {
    Dispatched out;
    const auto& row = *c.row;
    if (has_no_dispatch(row.source)) {
      out.error = InferenceError::mode_not_implemented("generate", detail::source_wire_name(row.source), kNoDispatch);
      co_return out;
    }
    std::optional<GenerateRequest> with_context;
    auto context = detail::effective_context(call_.working);
    if (context != call_.working.context) {
      with_context = call_.working.clone();
      with_context->context = std::move(context);
    }
    const GenerateRequest& request = with_context ? *with_context : call_.working;

    std::shared_ptr<admission::LocalLoadReservation> reservation;
    if (is_admitted_locally(row.source)) {
      auto reserved = co_await services_.candidate_dispatch->reserve_local(engine_, row, call_.needed_tokens);
      if (!reserved) {
        InferenceError refusal = std::move(reserved.error());
        const bool adaptive = !call_.working.model && !call_.working.params.strict_model;
        if (adaptive) {
          halyn_core::log::warn(detail::kPipelineTarget, "adaptive local candidate blocked by resource policy; trying next route",
                                {{"model", c.display_name}, {"error", detail::redacted_error_text(refusal.message)}});
        }
        {
          auto tracker = co_await services_.outcomes->write();
          tracker->record_capability_rejection(trace_id, refusal.message);
        }
        if (!adaptive) {
          out.fatal = std::move(refusal);
          co_return out;
        }
        skip(c, std::move(refusal));
        out.skipped = true;
        co_return out;
      }
      reservation = std::move(*reserved);
    }

    // A managed vllm-mlx row is made ready first; a failure there is
    // recorded and passed over without a warning, a breaker charge or a
    // reordering. The ready row's reservation is held for the attempt.
    std::optional<CandidateDispatch::DispatchRow> ready;
    if (std::holds_alternative<schema::ModelSource::ManagedVllmMlx>(row.source)) {
      auto made = co_await services_.candidate_dispatch->dispatch_row(engine_, row, call_.needed_tokens);
      if (!made) {
        {
          auto tracker = co_await services_.outcomes->write();
          record_dispatch_failure(*tracker, trace_id, made.error());
        }
        skip(c, std::move(made.error()));
        out.skipped = true;
        co_return out;
      }
      ready = std::move(*made);
    }
    const schema::ModelSchema& dispatched_row = ready ? ready->row : row;

    CandidateAttempt attempt{dispatched_row, c.text, c.display_name, request, trace_id, call_.estimate,
                             call_.needed_tokens, reservation.get(), retry_observer_};
    auto result = co_await services_.candidate_dispatch->dispatch(engine_, attempt);
    if (result) {
      out.output = std::move(*result);
    } else {
      out.error = std::move(result.error());
    }
    co_return out;
  }

  // *4.* The general success: recorded, the breaker reset, outcomes saved,
  // the result assembled.
  boost::asio::awaitable<GenerateOutcome> succeed(const WalkCandidate& c, const std::string& trace_id,
                                                  CandidateOutput output) {
    if (is_admitted_locally(c.row->source) && call_.working.tools && output.tool_calls.empty()) {
      auto parsed = tasks::generate::parse_tool_calls(output.text);
      output.text = std::move(parsed.text);
      output.tool_calls = std::move(parsed.calls);
    }
    const std::uint64_t latency_ms = call_.elapsed_ms();
    std::uint64_t input_tokens = output.input_tokens;
    std::uint64_t output_tokens = output.output_tokens;
    std::uint64_t cache_read = output.cache_read_tokens;
    std::uint64_t cache_write = output.cache_write_tokens;
    if (output.usage) {
      input_tokens = output.usage->input_tokens;
      output_tokens = output.usage->output_tokens;
      cache_read = output.usage->cache_read_tokens;
      cache_write = output.usage->cache_write_tokens;
    } else {
      if (output_tokens == 0) output_tokens = detail::word_count(output.text);
      if (input_tokens == 0) input_tokens = call_.estimate;
    }
    {
      auto tracker = co_await services_.outcomes->write();
      tracker->record_complete_cached(trace_id, latency_ms, input_tokens, output_tokens, cache_read, cache_write);
    }
    {
      auto& breakers = *services_.router.circuit_breakers();
      std::lock_guard lock(breakers.lock);
      breakers.registry.record_success(c.model_id);
    }
    co_await services_.outcome_files.auto_save_outcomes();
    std::optional<TokenUsage> usage;
    if (output.usage) usage = TokenUsage{output.usage->input_tokens, output.usage->output_tokens};
    record_generation_span(call_.span, c.display_name, latency_ms, output.time_to_first_token_ms, usage);

    InferenceResult result;
    result.bounding_boxes = tasks::grounding::parse_boxes(output.text);
    result.local_last_resort = report_local_last_resort_served(call_.last_resort, c.text, c.model_id);
    HALYN_CO_ASSIGN_OR_RETURN(result.model_identity,
                              bound_model_identity(snapshot_, call_.working.client_ref, c.model_id));
    result.text = std::move(output.text);
    result.tool_calls = std::move(output.tool_calls);
    result.provider_output_items = std::move(output.provider_output_items);
    result.thinking = std::move(output.thinking);
    result.stop_reason = std::move(output.stop_reason);
    result.time_to_first_token_ms = output.time_to_first_token_ms;
    result.usage = output.usage;
    result.latency_ms = latency_ms;
    co_return finish(c, trace_id, std::move(result));
  }

  InferenceResult finish(const WalkCandidate& c, const std::string& trace_id, InferenceResult result) const {
    result.trace_id = trace_id;
    result.model_used = c.served_name;
    result.fallbacks = call_.fallbacks;
    result.auth_dead_lane = call_.dead_lane;
    return result;
  }

  // *5.* The general failure. Answers the error that ends the call, or none
  // when the walk goes on.
  boost::asio::awaitable<std::optional<InferenceError>> fail(const WalkCandidate& c, const std::string& trace_id,
                                                             InferenceError error) {
    if (error.kind == InferenceErrc::controlled_termination) {
      auto tracker = co_await services_.outcomes->write();
      tracker->record_not_model_fault(trace_id, error.message, UnattributedReason::cancelled);
      co_return std::move(error);
    }
    halyn_core::log::warn(detail::kPipelineTarget, "model failed, trying next fallback immediately",
                          {{"model", c.display_name},
                           {"error", detail::redacted_error_text(error.message)},
                           {"remaining", static_cast<std::uint64_t>(call_.queue.size())}});
    note_failure(c, error);
    {
      auto tracker = co_await services_.outcomes->write();
      record_dispatch_failure(*tracker, trace_id, error);
    }
    if (int charges = detail::breaker_charges(error); charges > 0) {
      auto& breakers = *services_.router.circuit_breakers();
      std::lock_guard lock(breakers.lock);
      for (int i = 0; i < charges; ++i) breakers.registry.record_failure(c.model_id);
    }
    co_await evict_local(c.model_id);
    detail::apply_chain_rules(error, call_.queue, c.was_primary, call_.registry, c.text);
    call_.last_error = std::move(error);
    co_return std::nullopt;
  }

  // The failure's marks on the call: the dead lane, the credential failure
  // (explicit only for the call's first candidate) and the fallback record.
  void note_failure(const WalkCandidate& c, const InferenceError& error) {
    record_auth_dead_lane(call_.dead_lane, c.display_name, error.message);
    record_route_credential_failure(call_.credential_failure, c.display_name, error,
                                    call_.explicit_model && c.was_primary);
    record_fallback_from(call_.fallbacks, c.display_name, error);
  }

  // A failed in-process model is dropped, and its resident charge with it.
  boost::asio::awaitable<void> evict_local(const std::string& model_id) {
    bool evicted = false;
    {
      auto backends = co_await services_.local_backends->write();
      evicted = backends->erase(model_id) > 0;
    }
    if (evicted && services_.local_admission) services_.local_admission->mark_evicted(model_id);
  }

  // *3b.* The host's runner on a task of its own, its events folded as they
  // come. Answers the call's outcome on success; none moves the walk on.
  boost::asio::awaitable<std::optional<GenerateOutcome>> run_delegated(const WalkCandidate& c,
                                                                      const std::string& trace_id) {
    auto host = host_runner::current_inference_runner();
    if (host == nullptr) {
      auto error = InferenceError::inference_failed(std::string(kNoRunner));
      {
        auto tracker = co_await services_.outcomes->write();
        tracker->record_not_model_fault(trace_id, error.message, UnattributedReason::capability);
      }
      skip(c, std::move(error));
      co_return std::nullopt;
    }
    auto channel = host_runner::make_event_channel();
    // Named first: g++ 12 destroys an aggregate temporary of a statement
    // that co_awaits twice.
    auto executor = co_await boost::asio::this_coro::executor;
    GenerateRequest request = call_.working.clone();
    auto task = halyn_core::AbortOnDropTask<RunnerOutput>::spawn(
        executor, run_host_runner(std::move(host), std::move(request), std::move(channel.emitter)));
    stream::StreamAccumulator accumulator;
    while (auto event = co_await channel.events.receive()) accumulator.push(std::move(*event));
    stream::AccumulatedReply streamed = std::move(accumulator).finish_with_usage();
    auto joined = co_await task.join();

    if (!joined) {
      auto error = InferenceError::inference_failed(fmt::format("runner task panicked: {}", joined.error().text));
      {
        auto tracker = co_await services_.outcomes->write();
        tracker->record_failure(trace_id, error.text);
      }
      skip(c, std::move(error));
      co_return std::nullopt;
    }
    if (!*joined) {
      const host_runner::RunnerError& refusal = joined->error();
      {
        auto tracker = co_await services_.outcomes->write();
        if (refusal.kind == host_runner::RunnerErrc::declined) {
          tracker->record_not_model_fault(trace_id, refusal.message, UnattributedReason::capability);
        } else {
          tracker->record_failure(trace_id, refusal.message);
        }
      }
      auto error = InferenceError::inference_failed(refusal.message);
      note_failure(c, error);
      call_.last_error = std::move(error);
      co_return std::nullopt;
    }

    host_runner::RunnerResult& answer = **joined;
    const std::uint64_t latency_ms = call_.elapsed_ms();
    InferenceResult result;
    result.text = streamed.text.find_first_not_of(" \t\n\r\f\v") == std::string::npos ? std::move(answer.text)
                                                                                       : std::move(streamed.text);
    result.tool_calls = streamed.tool_calls.empty() ? std::move(answer.tool_calls) : std::move(streamed.tool_calls);
    const std::uint64_t output_tokens = detail::word_count(result.text);
    {
      auto tracker = co_await services_.outcomes->write();
      tracker->record_complete(trace_id, latency_ms, call_.estimate, output_tokens);
    }
    result.local_last_resort = report_local_last_resort_served(call_.last_resort, c.text, c.model_id);
    record_generation_span(call_.span, c.display_name, latency_ms, std::nullopt, std::nullopt);
    auto identity = bound_model_identity(snapshot_, call_.working.client_ref, c.model_id);
    if (!identity) co_return GenerateOutcome(std::unexpected(std::move(identity.error())));
    result.model_identity = std::move(*identity);
    result.usage = streamed.usage;
    result.stop_reason = std::move(streamed.stop_reason);
    result.latency_ms = latency_ms;
    co_return GenerateOutcome(finish(c, trace_id, std::move(result)));
  }

  InferenceEngine& engine_;
  EngineServices& services_;
  const catalog_identity::CatalogSnapshot& snapshot_;
  const adaptive_router::ExclusionObserver& exclusion_observer_;
  const remote::RetryObserver& retry_observer_;
  WalkCall call_;
};

}  // namespace

boost::asio::awaitable<GenerateOutcome> detail::generate_pass(InferenceEngine& engine, GenerateRequest request,
                                                              const catalog_identity::CatalogSnapshot& snapshot,
                                                              const adaptive_router::ExclusionObserver& exclusion_observer,
                                                              const remote::RetryObserver& retry_observer) {
  GeneratePass pass(engine, snapshot, exclusion_observer, retry_observer);
  co_return co_await pass.run(std::move(request));
}

}  // namespace halyn_inference
