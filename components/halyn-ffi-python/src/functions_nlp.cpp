// The on-device language functions, with the interpreter lock held: short
// calls into the platform's language framework.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/nlp.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace nlp = halyn_ffi_common::nlp;

const auto kIdentifyLanguage = function(lock_held, "nlp_identify_language", arg<std::string>("text"));
const auto kTokenize = function(lock_held, "nlp_tokenize", arg<std::string>("text"));
const auto kExtractEntities = function(lock_held, "nlp_extract_entities", arg<std::string>("text"));

}  // namespace

void bind_nlp_functions(py::module_& m) {
  def_function(m, kIdentifyLanguage, "The dominant language's code of `text`, or null.",
               [](const std::string& text) { return nlp::identify_language(text); });
  def_function(m, kTokenize, "The word tokens of `text` in order.",
               [](const std::string& text) { return nlp::tokenize_words(text); });
  def_function(m, kExtractEntities, "The personal, organisation and place names of `text` with their byte ranges.",
               [](const std::string& text) { return nlp::extract_named_entities(text); });
}

}  // namespace halyn_ffi_python
