// A stored voiceprint: the label it was enrolled under and the speaker
// embedding with the id of the model that made it. Written as TOML:
//
//   label = "alice"
//
//   [embedding]
//   model = "fbank-stats-v1"
//   values = [0.0123, ...]
//
// Plain values; any number of threads may read one at once.
#pragma once

#include <string>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_voice::enrollment {

struct SpeakerEmbedding {
  std::vector<float> values;
  std::string model;
};

inline const auto& json_record(std::type_identity<SpeakerEmbedding>) {
  using namespace halyn_core::json;
  static const Record<SpeakerEmbedding> r("SpeakerEmbedding", {
      field("model", &SpeakerEmbedding::model),
      field("values", &SpeakerEmbedding::values),
  });
  return r;
}

struct Enrollment {
  std::string label;
  SpeakerEmbedding embedding;
};

inline const auto& json_record(std::type_identity<Enrollment>) {
  using namespace halyn_core::json;
  static const Record<Enrollment> r("Enrollment", {
      field("label", &Enrollment::label),
      field("embedding", &Enrollment::embedding),
  });
  return r;
}

}  // namespace halyn_voice::enrollment
