// Small records in their written form, for rows that embed them: each reads
// back to exactly this text, so a row built from them shows only what its
// own record adds or drops.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"

namespace workflow_fixtures {

// `text` read as T onto the heap, so that a test can destroy it while a
// copy lives on; null, failing the test, when it does not read.
template <class T>
std::unique_ptr<T> read_onto_heap(const std::string& text) {
  auto read = halyn_core::json::read<T>(text);
  if (!read) {
    ADD_FAILURE() << read.error().message;
    return nullptr;
  }
  return std::make_unique<T>(std::move(*read));
}

inline const std::string kProposal =
    R"({"id":"p","source":"unknown","actions":[],"timestamp":"2025-03-01T08:00:00Z","context":{}})";

inline const std::string kAgentSpec =
    R"({"name":"a","system_prompt":"p","tools":[],"max_turns":10,"metadata":{},"cache_control":false})";

inline const std::string kAgentOutput =
    R"({"name":"a","answer":"x","turns":1,"tool_calls":0,"duration_ms":1.5,"error":null})";

inline const std::string kCost =
    R"({"tool_calls":0,"actions_executed":0,"actions_rejected":0,"actions_skipped":0,"total_duration_ms":0.0,)"
    R"("retries":0})";

// A proposal result whose one action produced `output` (a JSON text).
inline std::string proposal_result(const std::string& output) {
  return R"({"proposal_id":"p","original_proposal_id":"p","results":[{"action_id":"a1","status":"succeeded",)"
         R"("output":)" +
         output + R"(,"state_changes":{},"timestamp":"2025-03-01T08:00:00Z"}],"cost":)" + kCost + "}";
}

// A step that holds no other record.
inline const std::string kDedupStep = R"({"type":"dedup","items_from":"a","into":"b","store":"s"})";

// A document with no stages, as written.
inline std::string empty_workflow(const std::string& id) {
  return R"({"id":")" + id + R"(","name":"n","start":"s","stages":[],"edges":[],"max_iterations":100,"metadata":{}})";
}

}  // namespace workflow_fixtures
