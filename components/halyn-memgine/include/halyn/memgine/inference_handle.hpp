// The memory engine's access to language and embedding models.
//
// The host that attaches a memory engine supplies the implementation; this
// system holds none of its own. The engine relies on nothing but the two
// operations below: which models answer, and how, is the implementation's
// business. A request that names no model leaves the choice to it.
//
// Held through a `std::shared_ptr`; the engine calls it only while its
// caller holds the engine's lock, but an implementation shared between
// engines must accept calls from several threads at once.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tasks/embed.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_memgine {

using Embedding = std::vector<float>;

class InferenceHandle {
 public:
  virtual ~InferenceHandle() = default;
  // The model's reply text.
  virtual boost::asio::awaitable<halyn_core::Result<std::string, halyn_inference::InferenceError>> generate(
      halyn_inference::tasks::generate::GenerateRequest request) = 0;
  // One vector per text of the request, in request order (an answer may
  // hold fewer or more; the engine pairs what it gets in order).
  virtual boost::asio::awaitable<halyn_core::Result<std::vector<Embedding>, halyn_inference::InferenceError>> embed(
      halyn_inference::tasks::embed::EmbedRequest request) = 0;
};

}  // namespace halyn_memgine
