// The classify task: which of a caller's labels a text is, with a score
// for every label. The engine either asks a chat model to name a label and
// scores its free-text reply (`score_reply`), or asks the maker's hosted
// decision model, Tarvic (`tarvic_request_body`, `tarvic_results`).
//
// Labels are compared in their normalised form: Unicode lower case, cut at
// every character that is neither alphabetic nor numeric, the pieces joined
// with single spaces. Two labels with one normalised form, or a label with
// none, are refused before anything else.
//
// Every failure is an `InferenceError`: "classify: invalid labels: ...",
// "classify: the model's reply \"...\" ..." (the reply trimmed and cut to
// 120 characters) or, for Tarvic's answers, "inference failed: ...".
//
// Thread-safety: pure functions and value types.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/error.hpp"

namespace halyn_inference::tasks::classify {

// Read from an object, or from an array of exactly three values (text,
// labels, model; a null model is none).
struct ClassifyRequest {
  std::string text;
  std::vector<std::string> labels;
  std::optional<std::string> model;

  static halyn_core::Result<ClassifyRequest, halyn_core::json::JsonError> deserialize(
      const halyn_core::json::Json& value);
};

const halyn_core::json::Record<ClassifyRequest>& json_record(std::type_identity<ClassifyRequest>);

// Written as {"label", "score"}, in that order.
struct ClassifyResult {
  std::string label;  // as the caller wrote it
  double score = 0.0;
  friend bool operator==(const ClassifyResult&, const ClassifyResult&) = default;
};

const halyn_core::json::Record<ClassifyResult>& json_record(std::type_identity<ClassifyResult>);

halyn_core::Result<void, InferenceError> validate_labels(std::span<const std::string> labels);

std::string normalize(std::string_view text);

// One result per label, scores adding up to 1, highest first (a reply that
// is a label's number keeps the label order). Rules, first that applies:
// the reply is a label number; the label is a phrase of the reply (1.0 when
// it is the whole reply, else 0.8); a label in a script written without
// spaces occurs in the reply (0.8); half the share of the label's words
// (stopwords aside) found in the reply, when that share is at least half.
halyn_core::Result<std::vector<ClassifyResult>, InferenceError> score_reply(std::string_view reply,
                                                                             std::span<const std::string> labels);

// The decision service's request body, keys in their fixed order.
halyn_core::Result<std::string, InferenceError> tarvic_request_body(std::string_view model, std::string_view text,
                                                                    std::span<const std::string> labels);

// The scores of the service's answer, highest first with the chosen label
// moved to the front; scores are the service's, not rescaled.
halyn_core::Result<std::vector<ClassifyResult>, InferenceError> tarvic_results(const halyn_core::json::Json& answer,
                                                                                std::span<const std::string> labels);

}  // namespace halyn_inference::tasks::classify
