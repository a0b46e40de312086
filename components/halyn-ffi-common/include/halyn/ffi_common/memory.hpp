// The memory methods: the daemon's facts, their context texts, consolidation,
// the utility-aware retrieval blend, upkeep and the admission table.
//
// The memory lives in the daemon. Searching, consolidating, reading the blend,
// the seven upkeep requests and the admission table are rows; the methods
// whose params are built from typed arguments or whose reply is decoded are
// bodies over the memory proxies (halyn/daemon_client/proxy_memory.hpp). Ids
// and counts reach the caller whole: the daemon's ids are 64-bit, and a
// caller that later names a fact must name the one it was given.
//
// Thread-safety: as DaemonClient; the bodies keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "halyn/daemon_client/proxy_memory.hpp"
#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::memory {

inline constexpr RowParam kQueryFactsParams[] = {
    {.name = "query"},
    {.name = "k", .kind = MemberKind::u32, .presence = Presence::when_given},
};

inline constexpr MethodRow kMethods[] = {
    {.name = "query_facts",
     .method = "memory.query",
     .form = ParamsForm::members,
     .members = kQueryFactsParams,
     .description = "Search the daemon's facts for the query, at most k of them when k is given; the matches as "
                    "JSON text."},
    {.name = "consolidate",
     .method = "memory.consolidate",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Run the memory consolidation (dream) pass; its report as JSON text."},
    {.name = "utility_retrieval",
     .method = "memory.utility_get",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The retrieval blend in force, {utility_weight, utility_exploration}, as JSON text."},
    {.name = "memory_update_status",
     .method = "memory.update_status",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Send a memory status update (any JSON value) and return the daemon's answer as JSON text."},
    {.name = "memory_maintain",
     .method = "memory.maintain",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Run a memory maintenance request and return the daemon's answer as JSON text."},
    {.name = "memory_save_knowledge",
     .method = "memory.save_knowledge",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Save knowledge into the daemon's memory and return its answer as JSON text."},
    {.name = "memory_save_procedural",
     .method = "memory.save_procedural",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Save procedural memory and return the daemon's answer as JSON text."},
    {.name = "memory_delete",
     .method = "memory.delete",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Delete from the daemon's memory and return its answer as JSON text."},
    {.name = "memory_intervene",
     .method = "memory.intervene",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Send a memory intervention and return the daemon's answer as JSON text."},
    {.name = "memory_evaluate",
     .method = "memory.evaluate",
     .form = ParamsForm::params_text,
     .request_param = "params_json",
     .description = "Run a memory evaluation and return the daemon's answer as JSON text."},
    {.name = "memory_admission_table",
     .method = "memory.admission_table",
     .description = "The admission gate of externally authored facts: {enabled, table, ungated_surfaces} as JSON "
                    "text. The request is the empty object {}."},
    {.name = "memory_set_admission_table",
     .method = "memory.set_admission_table",
     .description = "Install the admission table {\"table\": OwnershipTable or null}; a null or absent table turns "
                    "the gate off (the default), while an empty table refuses every externally authored fact. "
                    "Returns {enabled, ungated_surfaces} as JSON text."},
};

// "memory.add_fact": the new fact's id. The methods always give the kind.
BridgeOutcome<std::uint64_t> add_fact(Client client, halyn_daemon_client::FactSubmission fact);
// "memory.fact_count", "memory.load" and "memory.persist": the daemon's count.
BridgeOutcome<std::uint64_t> fact_count(Client client);
BridgeOutcome<std::uint64_t> load(Client client, std::string path);
BridgeOutcome<std::uint64_t> persist(Client client, std::string path);
// The context text for `query`; "" when the reply is not a JSON string. The
// full build sends the query alone, the fast one the window when given.
BridgeOutcome<std::string> build_context(Client client, std::string query);
BridgeOutcome<std::string> build_context_fast(Client client, std::string query,
                                              std::optional<std::uint32_t> model_context_window);
// "memory.utility_set": the blend the daemon applied. Leaving the exploration
// out keeps the daemon's current value.
BridgeOutcome<Json> set_utility_retrieval(Client client, double utility_weight,
                                          std::optional<double> utility_exploration);

}  // namespace halyn_ffi_common::memory
