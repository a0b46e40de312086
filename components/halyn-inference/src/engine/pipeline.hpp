// The generate pipeline's rules on its candidate chain, as free functions the
// walk calls: how a request is shaped for the chosen model, which candidates
// make the chain, which gate skips a candidate, how a failure is charged to a
// model's breaker and how the rest of the chain is cut, demoted or reordered.
//
// A candidate is a model text: a row's id or name (`lookup_model`: exact id
// first, then the name compared ignoring ASCII case), or a text the registry
// does not hold.
// Events go to target "halyn_inference"; every error text an event carries is
// first stripped of credentials (`redacted_error_text`), since provider
// errors may quote a key.
//
// Thread-safety: pure functions over their arguments; the registry views
// passed in are the call's private copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/inference/adaptive_router/task_complexity.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/registry/unified_registry.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference {

// Some candidate of `chain` is a registry row whose provider is "ostrel"
// (ASCII case ignored); texts the registry does not hold do not count.
bool chain_includes_ostrel_route(const registry::UnifiedRegistry& registry, const std::vector<std::string>& chain);

// Some candidate of `chain` is a registry row of an on-device source.
bool chain_has_on_device(const registry::UnifiedRegistry& registry, const std::vector<std::string>& chain);

}  // namespace halyn_inference

namespace halyn_inference::detail {

inline constexpr std::string_view kPipelineTarget = "halyn_inference";

// The provider of a candidate's row, none for a text the registry lacks.
std::optional<std::string> provider_of(const registry::UnifiedRegistry& registry, std::string_view text);

// The source's wire tag: "local", "remote_api", ..., "delegated".
std::string_view source_wire_name(const schema::ModelSource& source);

// `text` with URL credentials and bearer tokens masked and nothing cut: the
// form in which error texts reach log events.
std::string redacted_error_text(std::string_view text);

// When `request.model` carries the exact-model marker, replaces it with the
// id after the marker, forces `strict_model` and answers the id.
std::optional<std::string> take_exact_model_pin(tasks::generate::GenerateRequest& request);

// The thinking budget switched on automatically, or none: only when the
// request set none, the call is a code intent or a complex prompt, and the
// row declares `extended_thinking`; 24000 tokens for code, else 8000.
std::optional<std::uint64_t> automatic_thinking_budget(const tasks::generate::GenerateParams& params, bool code_intent,
                                                       adaptive_router::TaskComplexity complexity,
                                                       const schema::ModelSchema* row);

// The system context a dispatch sends: the request's context, followed by
// the instruction on the `done` tool's result when some tool is named "done".
std::optional<std::string> effective_context(const tasks::generate::GenerateRequest& request);

// The tool gate: when tools are asked for and the candidate's row lacks
// `tool_use`, the WARN and the error that skips it. A candidate the registry
// does not hold passes.
std::optional<InferenceError> tool_gate_refusal(bool has_tools, const schema::ModelSchema* row,
                                                std::string_view candidate);

// How many failures a dispatch error charges to the model's breaker: none for
// the kinds that are not the model's fault, two for a 4xx other than 429
// ("API returned 4" without "429"), else one.
int breaker_charges(const InferenceError& error);

// Appends the on-device last resort to a chain that holds no on-device
// candidate, unless the request is strict (then only the INFO naming the
// primary). `find_local_model` (`first_installed_local_model`) is asked only
// when a last resort is wanted. Answers the model appended.
std::optional<std::string> append_last_resort(std::vector<std::string>& chain,
                                              const registry::UnifiedRegistry& registry, bool strict_model,
                                              bool has_tools,
                                              const std::function<std::optional<std::string>()>& find_local_model);

// The rules that cut, demote or reorder the remaining candidates after a
// failed dispatch, in order: a gateway's rejected namespace dropped; the
// chain ended on a catalog mismatch, a missing workspace or a content refusal
// (not Apple's); an account-rejected provider's candidates deferred; and,
// after a transient failure of the primary, the first candidate of another
// provider promoted to the front.
void apply_chain_rules(const InferenceError& error, std::deque<std::string>& queue, bool was_primary,
                       const registry::UnifiedRegistry& registry, std::string_view failed_candidate);

// The number of white-space separated words of `text`: the output count of a
// reply that reports no usage.
std::uint64_t word_count(std::string_view text);

}  // namespace halyn_inference::detail
