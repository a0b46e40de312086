// The machine-readable error object of the domains whose callers branch on
// the kind of failure (integrations, permissions, health, accounts, secrets).
//
// Written as compact JSON with its members in ascending byte order of their
// names: {"backend"?, "code", "context"?, "message"}; so an object with only
// a code and a message reads {"code":...,"message":...}.
#pragma once

#include <optional>
#include <string>

#include "halyn/core/json.hpp"

namespace halyn_core {

struct ErrorObject {
  // snake_case kind: "unavailable", "not_found", "access_denied", ...
  std::string code;
  std::string message;
  // Where the failure came from, for domains with several backends.
  std::optional<std::string> backend;
  // What the failure was about (for example the key and service of a
  // missing secret); written as given.
  std::optional<halyn_core::json::Json> context;

  // The compact JSON text. Bytes of `message` or `backend` that are not valid
  // UTF-8 are written as U+FFFD, so writing never fails.
  std::string to_json_text() const;
};

}  // namespace halyn_core
