// Every failure text of the wire layer, next to the kind that produces it.
#pragma once

#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_proto {

enum class ProtoErrc {
  frame_not_utf8,     // a frame to write holds text that no peer could read
  frame_unreadable,   // the JSON reader's text
  url_without_host,
  url_scheme,         // the scheme as written
};

constexpr std::string_view error_format(ProtoErrc e) {
  switch (e) {
    case ProtoErrc::frame_not_utf8: return "frame text is not valid UTF-8";
    case ProtoErrc::frame_unreadable: return "{}";
    case ProtoErrc::url_without_host: return "invalid URL: no host";
    case ProtoErrc::url_scheme: return "unsupported URL scheme '{}'; expected ws or wss";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ProtoErrc) { return halyn_core::FailureClass::invalid_input; }

using ProtoError = halyn_core::Error<ProtoErrc>;

}  // namespace halyn_proto
