#include "docs.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace halyn_ffi_python {
namespace {

constexpr std::pair<std::string_view, const char*> DOCS[] = {
    {"HalynRuntime", "HalynRuntime()\n--\n\n"},
    {"ScopedInferenceRuntime",
     "ScopedInferenceRuntime()\n--\n\n"
     "Inference client bound to one issued consumer scope; created only by "
     "HalynRuntime.with_scoped_consumer."},
    {"protocol_version",
     "protocol_version()\n--\n\n"
     "The daemon wire protocol version this client speaks."},
    {"client_version",
     "client_version()\n--\n\n"
     "The version of this client, the same text as __version__."},
    {"set_memory_namespace",
     "set_memory_namespace(namespace=None)\n--\n\n"
     "Set the memory namespace sent when the next daemon connection "
     "authenticates. The name is trimmed; None or a blank name clears the "
     "override. Returns the namespace now in effect, or None."},
    {"get_memory_namespace",
     "get_memory_namespace()\n--\n\n"
     "The memory namespace in effect: the override set by "
     "set_memory_namespace, else HALYN_MEMORY_NAMESPACE, else None."},
};

}  // namespace

const char* doc(std::string_view name) {
  for (const auto& [key, text] : DOCS) {
    if (key == name) return text;
  }
  throw std::logic_error("no docstring registered for " + std::string(name));
}

}  // namespace halyn_ffi_python
