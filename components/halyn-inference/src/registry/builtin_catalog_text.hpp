// The bytes of "builtin_catalog.json", compiled into the component from a
// source that the build generates from the file (embed_text.cmake).
#pragma once

#include <string_view>

namespace halyn_inference::registry::detail {

std::string_view builtin_catalog_text();

}  // namespace halyn_inference::registry::detail
