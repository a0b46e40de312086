#include "machinery/docs.hpp"

#include <deque>
#include <mutex>
#include <stdexcept>

namespace halyn_ffi_python {

const char* docstring(std::string text) {
  // Process-wide: Python keeps pointers into these texts.
  static std::mutex mutex;
  static std::deque<std::string> texts;
  std::lock_guard lock(mutex);
  return texts.emplace_back(std::move(text)).c_str();
}

const char* doc(const SignatureShape& shape, std::string_view prose) {
  if (prose.empty()) throw std::logic_error("no docstring registered for " + std::string(shape.qualified_name));
  return docstring(signature_line(shape) + "\n--\n\n" + std::string(prose));
}

const char* doc(const SignatureShape& shape, NoDescription) { return docstring(signature_line(shape) + "\n--\n\n"); }

}  // namespace halyn_ffi_python
