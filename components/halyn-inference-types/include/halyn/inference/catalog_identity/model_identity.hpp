// The catalog identity a resolved request is bound to: the caller's model
// reference, the row it resolved to, that row's digest and the catalog
// revision. A part of every generate result, so it sits on the records floor
// while the snapshot that computes it sits with the model store.
//
// Thread-safety: value type.
#pragma once

#include <optional>
#include <string>

namespace halyn_inference {

// The identity bound to a resolved request.
struct InferenceModelIdentity {
  std::optional<std::string> client_ref;  // the caller's, unchanged
  std::string model_id;
  std::string row_digest;
  std::string catalog_revision;
  friend bool operator==(const InferenceModelIdentity&, const InferenceModelIdentity&) = default;
};

}  // namespace halyn_inference
