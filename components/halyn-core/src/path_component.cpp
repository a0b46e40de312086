#include "halyn/core/path_component.hpp"

namespace halyn_core {

bool is_safe_path_component(std::string_view id) {
  return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos && id.find("..") == std::string_view::npos;
}

}  // namespace halyn_core
