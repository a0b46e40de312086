// Local candidates: the engine's preparation of a model that runs on this
// machine (the enabled check, the activity lease and the memory
// reservation; the in-process load; the admission record of an offload
// worker; a supervised vllm-mlx server), and the dispatch of `local` and
// `mlx` candidates to an offload worker or the in-process model.
//
// What stays true:
// - a row whose `name` is not one safe path component is refused before
//   anything is reserved, measured, downloaded or started;
// - `ensure_backend` loads under the write lock of `local_backends`, from
//   the re-check to the publication, so no two loads run at once and a
//   second call for a model finds it loaded;
// - an in-process generation holds that write lock for its whole decode, so
//   one engine runs one in-process generation at a time;
// - a reservation released early gives back its charge and its lease.
//
// Thread-safety: every operation may run on many tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/admission/local_admission.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::dispatch {

using SharedReservation = std::shared_ptr<admission::LocalLoadReservation>;

// The name refusal, or none when `row`'s name may become a directory.
std::optional<InferenceError> unsafe_model_name(const schema::ModelSchema& row);

boost::asio::awaitable<halyn_core::Result<SharedReservation, InferenceError>> reserve_local_request(
    InferenceEngine& engine, const schema::ModelSchema& schema, std::uint64_t request_tokens);

// With an offload worker to release the model from when live memory is short.
boost::asio::awaitable<halyn_core::Result<SharedReservation, InferenceError>>
reserve_local_request_with_worker_retry(InferenceEngine& engine, const schema::ModelSchema& row,
                                        std::uint64_t needed_tokens);

boost::asio::awaitable<halyn_core::Result<void, InferenceError>> ensure_backend(
    InferenceEngine& engine, const schema::ModelSchema& schema, admission::LocalLoadReservation& reservation);

boost::asio::awaitable<halyn_core::Result<admission::LocalWorkerAdmission, InferenceError>>
prepare_worker_admission(InferenceEngine& engine, const schema::ModelSchema& schema,
                         admission::LocalLoadReservation& reservation);

struct LiveSchema {
  schema::ModelSchema row;
  SharedReservation reservation;
};

// A `managed_vllm_mlx` row rewritten to its ready server; any other row as
// it is, without a reservation. `reservation` is used when it names the
// model, else released when the call ends.
boost::asio::awaitable<halyn_core::Result<LiveSchema, InferenceError>> vllm_live_schema(
    InferenceEngine& engine, const schema::ModelSchema& schema, SharedReservation reservation,
    std::uint64_t request_tokens);

// A `local` or `mlx` candidate under its reservation.
boost::asio::awaitable<halyn_core::Result<CandidateOutput, InferenceError>> dispatch_local(
    InferenceEngine& engine, const CandidateAttempt& attempt);

}  // namespace halyn_inference::dispatch
