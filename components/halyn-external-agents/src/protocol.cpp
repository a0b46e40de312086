#include "halyn/external_agents/protocol.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <span>

#include "halyn/core/json_access.hpp"
#include "halyn/core/json_tape_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"

namespace halyn_external_agents {

namespace {

constexpr std::string_view kProtocolLogTarget = "halyn_external_agents::protocol";
constexpr std::string_view kExpecting = "internally tagged enum StreamEvent";
constexpr std::string_view kTagKey = "type";

constexpr std::array<std::string_view, 7> kSystemMembers = {
    "subtype", "session_id", "model", "cwd", "tools", "permission_mode", "claude_code_version"};
constexpr std::array<std::string_view, 12> kResultMembers = {
    "subtype",        "is_error",    "duration_ms",     "duration_api_ms", "num_turns", "result",
    "session_id",     "total_cost_usd", "stop_reason", "terminal_reason", "usage",     "model_usage"};

}  // namespace

inline const auto& json_record(std::type_identity<SystemEventData>) {
  using namespace halyn_core::json;
  static const Record<SystemEventData> r("SystemEventData",
                                         {
                                             field("subtype", &SystemEventData::subtype),
                                             field("session_id", &SystemEventData::session_id),
                                             field("model", &SystemEventData::model),
                                             field("cwd", &SystemEventData::cwd),
                                             field("tools", &SystemEventData::tools).or_default(),
                                             field("permission_mode", &SystemEventData::permission_mode),
                                             field("claude_code_version", &SystemEventData::claude_code_version),
                                         });
  return r;
}

inline const auto& json_record(std::type_identity<AssistantEventData>) {
  using namespace halyn_core::json;
  static const Record<AssistantEventData> r(
      "AssistantEventData", {
                                field("message", &AssistantEventData::message),
                                field("session_id", &AssistantEventData::session_id),
                                field("uuid", &AssistantEventData::uuid),
                                field("parent_tool_use_id", &AssistantEventData::parent_tool_use_id),
                            });
  return r;
}

inline const auto& json_record(std::type_identity<UserEventData>) {
  using namespace halyn_core::json;
  static const Record<UserEventData> r("UserEventData", {
                                                            field("message", &UserEventData::message),
                                                            field("session_id", &UserEventData::session_id),
                                                            field("uuid", &UserEventData::uuid),
                                                        });
  return r;
}

inline const auto& json_record(std::type_identity<ResultEventData>) {
  using namespace halyn_core::json;
  static const Record<ResultEventData> r("ResultEventData",
                                         {
                                             field("subtype", &ResultEventData::subtype),
                                             field("is_error", &ResultEventData::is_error),
                                             field("duration_ms", &ResultEventData::duration_ms),
                                             field("duration_api_ms", &ResultEventData::duration_api_ms),
                                             field("num_turns", &ResultEventData::num_turns),
                                             field("result", &ResultEventData::result),
                                             field("session_id", &ResultEventData::session_id),
                                             field("total_cost_usd", &ResultEventData::total_cost_usd),
                                             field("stop_reason", &ResultEventData::stop_reason),
                                             field("terminal_reason", &ResultEventData::terminal_reason),
                                             field("usage", &ResultEventData::usage).or_default(),
                                             field("model_usage", &ResultEventData::model_usage).or_default(),
                                         });
  return r;
}

inline const auto& json_record(std::type_identity<RateLimitEventData>) {
  using namespace halyn_core::json;
  static const Record<RateLimitEventData> r(
      "RateLimitEventData", {
                                field("rate_limit_info", &RateLimitEventData::rate_limit_info),
                                field("session_id", &RateLimitEventData::session_id),
                                field("uuid", &RateLimitEventData::uuid),
                            });
  return r;
}

namespace {

using halyn_core::json::Json;
using halyn_core::json::ValueReader;

// The members a record does not declare, keyed by name (a name given twice
// keeps its last value).
Json undeclared(const ValueReader::Members& members, std::span<const std::string_view> declared) {
  Json extra = Json::object();
  for (const auto& [name, value] : members) {
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) extra[name] = value;
  }
  return extra;
}

template <class Data>
halyn_core::json::Status read_data(const ValueReader::Members& members, const halyn_core::json::ReadOptions& options,
                                   Data& out) {
  ValueReader reader(members, options);
  return halyn_core::json::Codec<Data>::read(reader, out);
}

halyn_core::json::Status read_variant(std::string_view tag, const ValueReader::Members& members,
                                      const halyn_core::json::ReadOptions& options, StreamEvent& out) {
  namespace se = stream_event;
  if (tag == "system") {
    se::System event;
    HALYN_TRY(read_data(members, options, event.data));
    event.data.extra = undeclared(members, kSystemMembers);
    out = std::move(event);
  } else if (tag == "assistant") {
    se::Assistant event;
    HALYN_TRY(read_data(members, options, event.data));
    out = std::move(event);
  } else if (tag == "user") {
    se::User event;
    HALYN_TRY(read_data(members, options, event.data));
    out = std::move(event);
  } else if (tag == "result") {
    se::Result event;
    HALYN_TRY(read_data(members, options, event.data));
    event.data.extra = undeclared(members, kResultMembers);
    out = std::move(event);
  } else if (tag == "rate_limit_event") {
    se::RateLimitEvent event;
    HALYN_TRY(read_data(members, options, event.data));
    out = std::move(event);
  } else {
    out = se::Other{};
  }
  return {};
}

// The tag and the other members of the object the reader has entered.
halyn_core::json::Status read_members(halyn_core::json::Reader& r, std::optional<std::string>& tag,
                                      ValueReader::Members& members) {
  using namespace halyn_core::json;
  while (true) {
    HALYN_ASSIGN_OR_RETURN(const std::optional<std::string_view> key, r.next_key());
    if (!key) break;
    if (*key == kTagKey) {
      if (tag) return std::unexpected(duplicate_field(kTagKey));
      HALYN_TRY(r.begin_member());
      HALYN_ASSIGN_OR_RETURN(const std::string_view text, r.read_string("variant identifier"));
      tag.emplace(text);
      continue;
    }
    std::string name(*key);
    HALYN_TRY(r.begin_member());
    HALYN_ASSIGN_OR_RETURN(Json value, r.read_any());
    members.emplace_back(std::move(name), std::move(value));
  }
  if (!tag) return std::unexpected(missing_field(kTagKey));
  return {};
}

void fold_assistant(InvokeResult& result, const AssistantEventData& data) {
  result.turns = halyn_core::saturating::add(result.turns, 1u);
  if (!data.message.is_object()) return;
  auto content = data.message.find("content");
  if (content == data.message.end() || !content->is_array()) return;
  for (const Json& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "tool_use") continue;
    result.tool_calls = halyn_core::saturating::add(result.tool_calls, 1u);
    ToolUseRequest request;
    request.id = halyn_core::json::string_member(block, "id").value_or("");
    request.name = halyn_core::json::string_member(block, "name").value_or("");
    if (auto input = block.find("input"); input != block.end()) request.input = *input;
    halyn_core::log::info(
        kProtocolLogTarget,
        "external agent emitted tool_use (observation-only \u2014 policy gating via MCP route lands in Phase 2 stage 4b)",
        {{"adapter", Json("claude-code")}, {"tool_name", Json(request.name)}});
    result.tool_uses.push_back(std::move(request));
  }
}

void fold_result(InvokeResult& result, ResultEventData data) {
  result.answer = std::move(data.result).value_or("");
  result.duration_ms = data.duration_ms.value_or(0);
  result.total_cost_usd = data.total_cost_usd;
  result.is_error = data.is_error;
  if (data.num_turns) result.turns = *data.num_turns;
  if (!data.is_error) return;
  std::string terminal = "None";
  if (data.terminal_reason) terminal = "Some(" + halyn_core::debug_quoted(*data.terminal_reason) + ")";
  result.error = "agent reported error (subtype=" + data.subtype + ", terminal=" + terminal + ")";
}

// ---- The same events read from the parse tape, without a value tree.
//
// Each read below answers either exactly what the record reader above gives
// for the line, or false: it gives up on everything but a line it reads
// whole (a member given twice, a value of another type, a number it does not
// hold as the record reads it, a required member missing), and the record
// reader then answers, with its fault where there is one. The protocol test
// holds the two to the same events over its table of lines.

using halyn_core::json::TapeValue;
using TapeType = halyn_core::json::Tape::Type;

bool take(TapeValue v, std::string& out) {
  if (v.type() != TapeType::string) return false;
  out.assign(v.text());
  return true;
}

bool take(TapeValue v, std::optional<std::string>& out) {
  if (v.type() == TapeType::null) return true;
  if (v.type() != TapeType::string) return false;
  out.emplace(v.text());
  return true;
}

bool take(TapeValue v, bool& out) {
  if (v.type() != TapeType::boolean) return false;
  out = v.node().flag;
  return true;
}

template <class Unsigned>
bool take(TapeValue v, std::optional<Unsigned>& out) {
  if (v.type() == TapeType::null) return true;
  if (v.type() != TapeType::unsigned_integer || v.node().u > std::numeric_limits<Unsigned>::max()) return false;
  out = static_cast<Unsigned>(v.node().u);
  return true;
}

bool take(TapeValue v, std::optional<double>& out) {
  if (v.type() == TapeType::null) return true;
  if (v.type() != TapeType::floating) return false;
  out = v.node().f;
  return true;
}

bool take(TapeValue v, std::vector<std::string>& out) {
  if (v.type() != TapeType::array) return false;
  bool all = true;
  halyn_core::json::for_each_element(v, [&](TapeValue element) {
    if (all && element.type() == TapeType::string) {
      out.emplace_back(element.text());
    } else {
      all = false;
    }
  });
  return all;
}

bool take(TapeValue v, Json& out) {
  out = v.to_json();
  return true;
}

// The members of a record's object in one pass: a declared member (its name
// at index k of `names`) is taken into the k-th of `fields`, any other but
// the tag goes to `rest(name, value)`. A declared member given twice, one
// that does not read, or one of the `required` (a bit per index) missing
// gives up.
template <class Data, std::size_t N, class Rest, class... Fields>
bool read_fields(TapeValue object, const std::array<std::string_view, N>& names, unsigned required, Data& data,
                 Rest&& rest, Fields Data::*... fields) {
  static_assert(N == sizeof...(Fields) && N <= 32);
  unsigned seen = 0;
  TapeValue name = object.first_inside();
  for (std::uint32_t i = 0; i < object.node().span.size; ++i) {
    const TapeValue value = name.following();
    const std::string_view key = name.text();
    name = value.following();
    if (key == kTagKey) continue;
    const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
    if (at == N) {
      rest(key, value);
      continue;
    }
    if ((seen >> at & 1u) != 0) return false;
    seen |= 1u << at;
    std::size_t k = 0;
    bool taken = false;
    (void)((k++ == at && (taken = take(value, data.*fields), true)) || ...);
    if (!taken) return false;
  }
  return (seen & required) == required;
}

// Bit masks of required members, by their index in the record's names.
constexpr unsigned bits(std::initializer_list<unsigned> indices) {
  unsigned mask = 0;
  for (unsigned i : indices) mask |= 1u << i;
  return mask;
}

auto keep_in(Json& extra) {
  return [&extra](std::string_view name, TapeValue value) { extra[std::string(name)] = value.to_json(); };
}
constexpr auto skip = [](std::string_view, TapeValue) {};

constexpr std::array<std::string_view, 4> kAssistantMembers = {"message", "session_id", "uuid", "parent_tool_use_id"};
constexpr std::array<std::string_view, 3> kUserMembers = {"message", "session_id", "uuid"};
constexpr std::array<std::string_view, 3> kRateLimitMembers = {"rate_limit_info", "session_id", "uuid"};

bool tape_system(TapeValue root, SystemEventData& d) {
  using D = SystemEventData;
  return read_fields(root, kSystemMembers, bits({0, 1}), d, keep_in(d.extra), &D::subtype, &D::session_id, &D::model,
                     &D::cwd, &D::tools, &D::permission_mode, &D::claude_code_version);
}

bool tape_assistant(TapeValue root, AssistantEventData& d) {
  using D = AssistantEventData;
  return read_fields(root, kAssistantMembers, bits({0, 1, 2}), d, skip, &D::message, &D::session_id, &D::uuid,
                     &D::parent_tool_use_id);
}

bool tape_user(TapeValue root, UserEventData& d) {
  using D = UserEventData;
  return read_fields(root, kUserMembers, bits({0, 1, 2}), d, skip, &D::message, &D::session_id, &D::uuid);
}

bool tape_result(TapeValue root, ResultEventData& d) {
  using D = ResultEventData;
  return read_fields(root, kResultMembers, bits({0, 1, 6}), d, keep_in(d.extra), &D::subtype, &D::is_error,
                     &D::duration_ms, &D::duration_api_ms, &D::num_turns, &D::result, &D::session_id,
                     &D::total_cost_usd, &D::stop_reason, &D::terminal_reason, &D::usage, &D::model_usage);
}

bool tape_rate_limit(TapeValue root, RateLimitEventData& d) {
  using D = RateLimitEventData;
  return read_fields(root, kRateLimitMembers, bits({0, 1, 2}), d, skip, &D::rate_limit_info, &D::session_id,
                     &D::uuid);
}

// Reads the event into `out`, built there so that no event is moved on its
// way out; `out` is left empty when the read gives up.
template <class Event, class Read>
void tape_event(TapeValue root, Read&& read, ParsedLine& out) {
  Event& event = std::get<Event>(*out.emplace(std::in_place, std::in_place_type<Event>));
  if (!read(root, event.data)) out.reset();
}

// The event of a line the tape reads whole into `out`; `out` stays empty
// for the record reader to read the line again.
void tape_line(std::string_view text, ParsedLine& out) {
  namespace se = stream_event;
  halyn_core::json::internal::TapeLease tape;
  std::size_t end = 0;
  if (!tape->read(text, end, halyn_core::json::TextReader::kMaxDepth) || end != text.size()) return;
  const TapeValue root(*tape, 0);
  if (root.type() != TapeType::object) return;
  std::optional<std::string_view> tag;
  TapeValue name = root.first_inside();
  for (std::uint32_t i = 0; i < root.node().span.size; ++i) {
    const TapeValue value = name.following();
    if (name.text() == kTagKey) {
      if (tag || value.type() != TapeType::string) return;
      tag = value.text();
    }
    name = value.following();
  }
  if (!tag) return;
  if (*tag == "assistant") return tape_event<se::Assistant>(root, tape_assistant, out);
  if (*tag == "user") return tape_event<se::User>(root, tape_user, out);
  if (*tag == "system") return tape_event<se::System>(root, tape_system, out);
  if (*tag == "result") return tape_event<se::Result>(root, tape_result, out);
  if (*tag == "rate_limit_event") return tape_event<se::RateLimitEvent>(root, tape_rate_limit, out);
  out.emplace(std::in_place, std::in_place_type<se::Other>);
}

}  // namespace

halyn_core::json::Status StreamEventCodec::read(halyn_core::json::Reader& r, StreamEvent& out) const {
  HALYN_ASSIGN_OR_RETURN(const halyn_core::json::Kind kind, r.peek());
  if (kind != halyn_core::json::Kind::object) return std::unexpected(r.invalid_type(kExpecting));
  HALYN_TRY(r.begin_object(kExpecting));
  std::optional<std::string> tag;
  ValueReader::Members members;
  if (auto s = read_members(r, tag, members); !s) {
    (void)r.end_object(true);
    return r.fail(std::move(s.error()));
  }
  if (auto s = r.end_object(false); !s) return r.fail(std::move(s.error()));
  if (auto s = read_variant(*tag, members, r.options(), out); !s) return r.fail(std::move(s.error()));
  return {};
}

ParsedLine parse_line(std::string_view line) {
  const std::string_view trimmed = halyn_core::trim_whitespace(line);
  if (trimmed.empty()) return std::nullopt;
  ParsedLine parsed;
  tape_line(trimmed, parsed);
  if (!parsed) parsed = halyn_core::json::read<StreamEvent>(trimmed, StreamEventCodec{});
  return parsed;
}

void apply_event(InvokeResult& result, StreamEvent event) {
  namespace se = stream_event;
  if (auto* system = std::get_if<se::System>(&event)) {
    if (!result.session_id) result.session_id = std::move(system->data.session_id);
  } else if (auto* assistant = std::get_if<se::Assistant>(&event)) {
    fold_assistant(result, assistant->data);
  } else if (auto* end = std::get_if<se::Result>(&event)) {
    fold_result(result, std::move(end->data));
  }
}

std::string write_result(const InvokeResult& result) { return halyn_core::json::write(result); }

}  // namespace halyn_external_agents
