#include "halyn/nlp/apple.hpp"

namespace halyn_nlp::apple {

using halyn_core::fail;
using halyn_core::Result;

Result<std::vector<std::string>, NlpError> tokenize_words(std::string_view text) {
  if (text.empty()) return std::vector<std::string>{};
  return fail(NlpErrc::unsupported);
}

Result<std::optional<std::string>, NlpError> identify_language(std::string_view text) {
  if (text.empty()) return fail(NlpErrc::invalid_input, "empty text");
  return fail(NlpErrc::unsupported);
}

Result<std::vector<NamedEntity>, NlpError> extract_named_entities(std::string_view text) {
  if (text.empty()) return std::vector<NamedEntity>{};
  return fail(NlpErrc::unsupported);
}

}  // namespace halyn_nlp::apple
