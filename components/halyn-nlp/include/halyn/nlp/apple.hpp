// The language tools of the platform's NaturalLanguage framework: word
// tokens, the dominant language, named entities.
//
// Builds without the framework answer the empty-text cases as the framework's
// callers expect them and "nlp: unsupported on this platform" for any other
// text; no other engine stands in for the framework. Every function is pure
// and may run on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/nlp/error.hpp"

namespace halyn_nlp::apple {

enum class EntityKind { personal_name, organization_name, place_name };

// "personal_name", "organization_name", "place_name".
constexpr std::string_view entity_kind_name(EntityKind kind) {
  switch (kind) {
    case EntityKind::personal_name: return "personal_name";
    case EntityKind::organization_name: return "organization_name";
    case EntityKind::place_name: return "place_name";
  }
  return "";
}

// Byte offsets into the UTF-8 text, the end exclusive.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A name found in a text.
struct NamedEntity {
  std::string text;
  EntityKind kind{};
  ByteRange byte_range;
  friend bool operator==(const NamedEntity&, const NamedEntity&) = default;
};

// The word tokens of `text` in text order; [] for an empty text.
halyn_core::Result<std::vector<std::string>, NlpError> tokenize_words(std::string_view text);

// The dominant language's BCP-47 code, none when the recogniser names none;
// an empty text is invalid input ("empty text").
halyn_core::Result<std::optional<std::string>, NlpError> identify_language(std::string_view text);

// The personal, organisation and place names of `text` in text order; [] for
// an empty text.
halyn_core::Result<std::vector<NamedEntity>, NlpError> extract_named_entities(std::string_view text);

}  // namespace halyn_nlp::apple
