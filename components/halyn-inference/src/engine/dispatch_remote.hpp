// Remote candidates: one request over HTTP for the sources `remote_api`,
// `proprietary`, `vllm_mlx` and `managed_vllm_mlx` (the last made ready by
// `vllm_live_schema` first), and the repairs made to the reply.
//
// The request is prepared once by `remote::prepare_request` (the per-call
// backend, the gates, the prompt fit, the messages, tools and model name)
// and handed to the engine's `RemoteExecutor`. Keys and bearer tokens stay
// secret texts until the HTTP layer writes the headers.
//
// Thread-safety: any number of dispatches at once.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"

namespace halyn_inference::dispatch {

// The attempt's row already made ready for dispatch (a managed vllm-mlx row
// rewritten by `vllm_live_schema`, any other as it is).
boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_remote(
    InferenceEngine& engine, const CandidateAttempt& attempt, const schema::ModelSchema& row);

// A `done` call whose "result" is a string of at most 49 bytes, shorter than
// the reply's text, or no string at all, gets the reply's text as its result.
void repair_done_results(std::vector<halyn_inference_types::ToolCall>& calls, const std::string& text);

}  // namespace halyn_inference::dispatch
