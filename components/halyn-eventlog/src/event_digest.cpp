#include "halyn/eventlog/event_digest.hpp"

#include <algorithm>
#include <vector>

#include "halyn/proto/canonical.hpp"

namespace halyn_eventlog {

namespace {

constexpr char kPart = '\x1E';
constexpr char kBinding = '\x1D';
constexpr char kUnit = '\x1F';

void append_id(std::string& out, const std::optional<std::string>& id) {
  if (id) out += *id;
}

}  // namespace

std::string event_digest_input(std::string_view prev_hash, const Event& event) {
  std::string out(prev_hash);
  out += kPart;
  out += '"';
  out += halyn_core::json::enum_text(event.kind);
  out += '"';
  if (event.run_id || event.client_id || event.policy_session_id) {
    out += kBinding;
    append_id(out, event.run_id);
    out += kUnit;
    append_id(out, event.client_id);
    out += kUnit;
    append_id(out, event.policy_session_id);
  }
  out += kPart;
  append_id(out, event.action_id);
  out += kPart;
  append_id(out, event.proposal_id);
  out += kPart;

  // The data's members come in key order already.
  bool first = true;
  for (const auto& [key, value] : event.data) {
    if (!first) out += kUnit;
    first = false;
    out += key;
    out += '=';
    out += halyn_core::json::write(value);
  }

  out += kPart;
  out += event.timestamp.to_string_with_offset();
  return out;
}

std::string event_digest(std::string_view prev_hash, const Event& event) {
  return halyn_proto::canonical::sha256_hex(event_digest_input(prev_hash, event));
}

}  // namespace halyn_eventlog
