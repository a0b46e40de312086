#include "halyn/proto/frame.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace halyn_proto {
namespace {

constexpr std::string_view JSONRPC_VERSION = "2.0";

std::expected<std::string, std::string> dump(const Json& frame) {
  try {
    return frame.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Thrown from the parse callback; turned into the frame's parse error.
struct FrameShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A known member given twice is an error in the frame's own object and in its
// error object (both may also come in array form). Unknown members, and
// anything inside params, result or id, are not checked: there the last
// occurrence wins as for any JSON value.
class DuplicateMemberCheck {
 public:
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start: open(/*object=*/true); break;
      case E::array_start: open(/*object=*/false); break;
      case E::key: {
        Container& top = stack_.back();
        top.last_key = parsed.get<std::string>();
        if (top.known != nullptr && is_known(*top.known, top.last_key) && !top.keys.insert(top.last_key).second) {
          throw FrameShapeError(fmt::format("duplicate field `{}`", top.last_key));
        }
        break;
      }
      case E::object_end:
      case E::array_end:
        stack_.pop_back();
        element_done();
        break;
      case E::value: element_done(); break;
    }
    return true;
  }

 private:
  using Names = std::span<const std::string_view>;
  static constexpr std::string_view FRAME_NAMES[] = {"method", "params", "result", "error", "id"};
  static constexpr std::string_view ERROR_NAMES[] = {"code", "message", "data"};
  static constexpr Names FRAME_MEMBERS{FRAME_NAMES};
  static constexpr Names ERROR_MEMBERS{ERROR_NAMES};

  static bool is_known(const Names& names, const std::string& key) {
    return std::find(names.begin(), names.end(), key) != names.end();
  }

  struct Container {
    bool object = false;
    const Names* known = nullptr;  // members checked for duplicates
    std::size_t index = 0;  // elements completed so far, for arrays
    std::string last_key;
    std::set<std::string> keys;
  };

  void open(bool object) {
    const Names* known = nullptr;
    if (object) {
      if (stack_.empty()) {
        known = &FRAME_MEMBERS;
      } else if (stack_.size() == 1) {
        const Container& frame = stack_.front();
        // The error object: member "error", or the fourth element of an array frame.
        if (frame.object ? frame.last_key == "error" : frame.index == 3) known = &ERROR_MEMBERS;
      }
    }
    stack_.push_back(Container{object, known, 0, {}, {}});
  }

  void element_done() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().index;
  }

  std::vector<Container> stack_;
};

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
  throw FrameShapeError(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// A member that is null counts as absent.
std::optional<Json> present(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

std::int64_t read_code(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    throw FrameShapeError(fmt::format("invalid value: integer `{}`, expected i64", u));
  }
  invalid_type(value, "i64");
}

std::string read_message(const Json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

JsonRpcErrorPayload read_error_payload(const Json& value) {
  JsonRpcErrorPayload payload;
  if (value.is_object()) {
    auto code = value.find("code");
    if (code == value.end()) throw FrameShapeError("missing field `code`");
    auto message = value.find("message");
    if (message == value.end()) throw FrameShapeError("missing field `message`");
    payload.code = read_code(*code);
    payload.message = read_message(*message);
    auto data = value.find("data");
    payload.data = present(data == value.end() ? nullptr : &*data);
    return payload;
  }
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > 3) {
      throw FrameShapeError(fmt::format(
          "invalid length {}, expected struct JsonRpcErrorPayload with 3 elements", value.size()));
    }
    payload.code = read_code(value[0]);
    payload.message = read_message(value[1]);
    if (value.size() == 3) payload.data = present(&value[2]);
    return payload;
  }
  invalid_type(value, "struct JsonRpcErrorPayload");
}

IncomingFrame read_frame(const Json& value) {
  // The five members in the order of the array form.
  std::array<const Json*, 5> members{};
  static constexpr std::array<std::string_view, 5> NAMES = {"method", "params", "result", "error", "id"};
  if (value.is_object()) {
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
      auto it = value.find(NAMES[i]);
      if (it != value.end()) members[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > NAMES.size()) {
      throw FrameShapeError(
          fmt::format("invalid length {}, expected struct IncomingFrame with 5 elements", value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) members[i] = &value[i];
  } else {
    invalid_type(value, "struct IncomingFrame");
  }

  IncomingFrame frame;
  if (auto method = present(members[0])) {
    if (!method->is_string()) invalid_type(*method, "a string");
    frame.method = method->get<std::string>();
  }
  frame.params = present(members[1]);
  frame.result = present(members[2]);
  if (auto error = present(members[3])) frame.error = read_error_payload(*error);
  frame.id = present(members[4]);
  return frame;
}

}  // namespace

std::expected<std::string, std::string> write_request(std::uint64_t id, std::string_view method,
                                                      const Json& params) {
  Json frame = Json::object();
  frame["id"] = id;
  frame["jsonrpc"] = JSONRPC_VERSION;
  frame["method"] = method;
  frame["params"] = params;
  return dump(frame);
}

std::expected<std::string, std::string> write_notification(std::string_view method, const Json& params) {
  Json frame = Json::object();
  frame["jsonrpc"] = JSONRPC_VERSION;
  frame["method"] = method;
  frame["params"] = params;
  return dump(frame);
}

std::expected<std::string, std::string> write_result_reply(const Json& id, const Json& result) {
  Json frame = Json::object();
  frame["id"] = id;
  frame["jsonrpc"] = JSONRPC_VERSION;
  frame["result"] = result;
  return dump(frame);
}

std::expected<std::string, std::string> write_error_reply(const Json& id, const DaemonRpcError& error) {
  Json body = Json::object();
  body["code"] = error.code;
  if (error.data) body["data"] = *error.data;
  body["message"] = error.message;
  Json frame = Json::object();
  frame["error"] = std::move(body);
  frame["id"] = id;
  frame["jsonrpc"] = JSONRPC_VERSION;
  return dump(frame);
}

std::expected<IncomingFrame, std::string> parse_incoming_frame(std::string_view text) {
  try {
    Json value = Json::parse(text, DuplicateMemberCheck{});
    return read_frame(value);
  } catch (const FrameShapeError& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

FrameKind classify(const IncomingFrame& frame) {
  if (frame.method) return frame.id ? FrameKind::request : FrameKind::notification;
  return response_id(frame) ? FrameKind::response : FrameKind::stray;
}

std::optional<std::uint64_t> as_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint64_t> response_id(const IncomingFrame& frame) {
  if (frame.method || !frame.id) return std::nullopt;
  return as_unsigned(*frame.id);
}

Reply response_reply(const IncomingFrame& frame) {
  if (frame.error) return frame.error->to_error();
  return frame.result.value_or(Json());
}

}  // namespace halyn_proto
