// Reading from parsed values; writing text and values.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "halyn/core/json/internal/tape.hpp"
#include "halyn/core/json_codec.hpp"
#include "json_tree_writer.hpp"

namespace halyn_core::json {

// ---------------------------------------------------------------------------
// ValueReader: the same rules as the text reader; faults carry no place.

namespace {

Kind kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return Kind::boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Kind::number;
    case Json::value_t::string: return Kind::string;
    case Json::value_t::array: return Kind::array;
    case Json::value_t::object: return Kind::object;
    default: return Kind::null;
  }
}

// describe(v), a string's text withheld when the reader withholds them.
std::string found(const Reader& r, const Json& v) {
  if (v.is_string()) return r.describe_found(v.get_ref<const std::string&>());
  return describe(v);
}

Json object_of(const ValueReader::Members& members) {
  Json object = Json::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

}  // namespace

Read<Kind> ValueReader::peek() {
  if (members_root_ != nullptr) return Kind::object;
  return kind_of(*current_);
}

Fault ValueReader::invalid_type(std::string_view expected) {
  if (members_root_ != nullptr) return json::invalid_type("map", expected);
  return json::invalid_type(found(*this, *current_), expected);
}

Status ValueReader::read_null(std::string_view expected) {
  if (members_root_ != nullptr || !current_->is_null()) return std::unexpected(invalid_type(expected));
  return {};
}

Read<bool> ValueReader::read_bool(std::string_view expected) {
  if (members_root_ != nullptr || !current_->is_boolean()) return std::unexpected(invalid_type(expected));
  return current_->get<bool>();
}

Read<Number> ValueReader::read_number(std::string_view expected) {
  if (members_root_ != nullptr) return std::unexpected(invalid_type(expected));
  switch (current_->type()) {
    case Json::value_t::number_unsigned: return Number::of_unsigned(current_->get<std::uint64_t>());
    case Json::value_t::number_integer: {
      auto v = current_->get<std::int64_t>();
      return v >= 0 ? Number::of_unsigned(static_cast<std::uint64_t>(v)) : Number::of_signed(v);
    }
    case Json::value_t::number_float: return Number::of_float(current_->get<double>());
    default: return std::unexpected(invalid_type(expected));
  }
}

Read<std::string_view> ValueReader::read_string(std::string_view expected) {
  if (members_root_ != nullptr || !current_->is_string()) return std::unexpected(invalid_type(expected));
  return std::string_view(current_->get_ref<const std::string&>());
}

Read<Json> ValueReader::read_any() {
  if (members_root_ != nullptr) {
    auto members = members_root_;
    members_root_ = nullptr;
    return object_of(*members);
  }
  return *current_;
}

Status ValueReader::skip() {
  members_root_ = nullptr;
  return {};
}

Status ValueReader::begin_array(std::string_view expected) {
  if (members_root_ != nullptr || !current_->is_array()) return std::unexpected(invalid_type(expected));
  frames_.push_back(Frame{current_, nullptr, 0, {}});
  return {};
}

Read<bool> ValueReader::next_element() {
  Frame& f = frames_.back();
  if (f.index >= f.node->size()) return false;
  current_ = &(*f.node)[f.index++];
  return true;
}

// Elements or members left over mean the value holds more than was read.
Status ValueReader::end_array(bool after_fault) {
  Frame f = frames_.back();
  frames_.pop_back();
  if (after_fault || f.index >= f.node->size()) return {};
  if (buffered_) {
    return std::unexpected(invalid_length(
        f.node->size(), fmt::format("{} element{} in sequence", f.index, f.index == 1 ? "" : "s")));
  }
  return std::unexpected(invalid_length(f.node->size(), "fewer elements in array"));
}

Status ValueReader::begin_object(std::string_view expected) {
  if (members_root_ != nullptr) {
    frames_.push_back(Frame{nullptr, members_root_, 0, {}});
    members_root_ = nullptr;
    return {};
  }
  if (!current_->is_object()) return std::unexpected(invalid_type(expected));
  frames_.push_back(Frame{current_, nullptr, 0, current_->cbegin()});
  return {};
}

Read<std::optional<std::string_view>> ValueReader::next_key() {
  Frame& f = frames_.back();
  if (f.members != nullptr) {
    if (f.index >= f.members->size()) return std::optional<std::string_view>{};
    const auto& [key, value] = (*f.members)[f.index++];
    current_ = &value;
    return std::optional<std::string_view>(key);
  }
  if (f.it == f.node->cend()) return std::optional<std::string_view>{};
  std::string_view key = f.it.key();
  current_ = &f.it.value();
  ++f.it;
  ++f.index;
  return std::optional<std::string_view>(key);
}

Status ValueReader::begin_member() { return {}; }

Status ValueReader::end_object(bool after_fault) {
  Frame f = frames_.back();
  frames_.pop_back();
  std::size_t size = f.members != nullptr ? f.members->size() : f.node->size();
  if (!after_fault && f.index < size) return std::unexpected(invalid_length(size, "fewer elements in map"));
  return {};
}

Read<std::size_t> ValueReader::read_variant(const VariantNames& names) {
  if (members_root_ != nullptr) return std::unexpected(invalid_value("map", "map with a single key"));
  const Json* unit = nullptr;
  std::string_view name;
  if (current_->is_string()) {
    name = current_->get_ref<const std::string&>();
  } else if (current_->is_object()) {
    if (current_->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    name = current_->cbegin().key();
    unit = &current_->cbegin().value();
  } else {
    return std::unexpected(json::invalid_type(found(*this, *current_), "string or map"));
  }
  auto index = names.find(name);
  if (!index) return std::unexpected(variant_fault(name, names.names));
  if (unit != nullptr && !unit->is_null()) return std::unexpected(json::invalid_type(found(*this, *unit), "unit"));
  return *index;
}

// ---------------------------------------------------------------------------
// Text.

void write_value(std::string& out, const Json& value) {
  Sink sink(out);
  internal::write_tree<internal::CompactForm>(sink, value);
}

template <class Fill>
inline void TextWriter::put(std::size_t n, Fill fill) {
  const bool comma = pending_comma_;
  pending_comma_ = true;
  const std::size_t size = out_.size();
  const std::size_t total = size + comma + n;
  // The size handed to the operation may be the grown capacity: the length
  // kept is the one computed here.
  out_.resize_and_overwrite(total, [&](char* p, std::size_t) {
    p[size] = ',';
    fill(p + size + comma);
    return total;
  });
}

namespace {

// The decimal digits of an integer.
struct Digits {
  char text[24];
  std::size_t size;

  template <class I>
  explicit Digits(I value) : size(static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text)) {}
  void copy_to(char* at) const { internal::copy_bytes(at, text, size); }
};

// A literal's bytes, without its terminating NUL.
template <std::size_t N>
auto literal(const char (&text)[N]) {
  return [&text](char* at) { std::memcpy(at, text, N - 1); };
}

}  // namespace

void TextWriter::null() { put(4, literal("null")); }

void TextWriter::boolean(bool value) {
  if (value) {
    put(4, literal("true"));
  } else {
    put(5, literal("false"));
  }
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  const Digits digits(value);
  put(digits.size, [&](char* at) { digits.copy_to(at); });
}

void TextWriter::signed_integer(std::int64_t value) {
  const Digits digits(value);
  put(digits.size, [&](char* at) { digits.copy_to(at); });
}

void TextWriter::floating(double value) {
  separate();
  append_float(out_, value);
}

void TextWriter::floating32(float value) {
  separate();
  append_float(out_, value);
}

void TextWriter::string(std::string_view value) {
  const char* end = value.data() + value.size();
  if (internal::plain_ascii_end(value.data(), end) != end) {
    separate();
    append_quoted(out_, value);
    return;
  }
  put(value.size() + 2, [&](char* at) {
    at[0] = '"';
    internal::copy_bytes(at + 1, value.data(), value.size());
    at[value.size() + 1] = '"';
  });
}

void TextWriter::begin_array() {
  put(1, literal("["));
  pending_comma_ = false;
}

void TextWriter::end_array() {
  out_.push_back(']');
  pending_comma_ = true;
}

void TextWriter::begin_object() {
  put(1, literal("{"));
  pending_comma_ = false;
}

void TextWriter::key(std::string_view key) {
  const char* end = key.data() + key.size();
  if (internal::plain_ascii_end(key.data(), end) != end) {
    if (pending_comma_) out_.push_back(',');
    append_quoted(out_, key);
    out_.push_back(':');
    pending_comma_ = false;
    return;
  }
  plain_key(key);
}

void TextWriter::plain_key(std::string_view key) {
  put(key.size() + 3, [&](char* at) {
    at[0] = '"';
    internal::copy_bytes(at + 1, key.data(), key.size());
    at[key.size() + 1] = '"';
    at[key.size() + 2] = ':';
  });
  pending_comma_ = false;
}

void TextWriter::end_object() {
  out_.push_back('}');
  pending_comma_ = true;
}

void TextWriter::value(const Json& value) {
  separate();
  write_value(out_, value);
}

void TextWriter::repeat_written(std::size_t begin, std::size_t size) {
  separate();
  // A string may append a part of itself.
  out_.append(out_, begin, size);
}

void PrettyTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  out_.push_back('\n');
  out_.append(2 * has_members_.size(), ' ');
}

void PrettyTextWriter::close(char bracket) {
  const bool had_members = has_members_.back();
  has_members_.pop_back();
  if (had_members) {
    out_.push_back('\n');
    out_.append(2 * has_members_.size(), ' ');
  }
  out_.push_back(bracket);
}

void PrettyTextWriter::null() {
  before_value();
  out_ += "null";
}

void PrettyTextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void PrettyTextWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  const Digits digits(value);
  out_.append(digits.text, digits.size);
}

void PrettyTextWriter::signed_integer(std::int64_t value) {
  before_value();
  const Digits digits(value);
  out_.append(digits.text, digits.size);
}

void PrettyTextWriter::floating(double value) {
  before_value();
  append_float(out_, value);
}

void PrettyTextWriter::floating32(float value) {
  before_value();
  append_float(out_, value);
}

void PrettyTextWriter::string(std::string_view value) {
  before_value();
  append_quoted(out_, value);
}

void PrettyTextWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_members_.push_back(false);
}

void PrettyTextWriter::end_array() { close(']'); }

void PrettyTextWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_members_.push_back(false);
}

void PrettyTextWriter::key(std::string_view key) {
  before_value();
  append_quoted(out_, key);
  out_ += ": ";
  after_key_ = true;
}

void PrettyTextWriter::end_object() { close('}'); }

void PrettyTextWriter::value(const Json& value) {
  before_value();
  Sink sink(out_);
  internal::write_tree<internal::CompactForm>(sink, value,
                                              internal::IndentedLayout{static_cast<int>(has_members_.size())});
}

// ---------------------------------------------------------------------------
// Values.

namespace {

// The innermost container's members leave the stack, and its own key becomes
// the one the container is put under.
template <class OpenContainers, class Members>
void leave_innermost(OpenContainers& open, Members& stack, std::string& key) {
  stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(open.back().base), stack.end());
  key = std::move(open.back().key);
  open.pop_back();
}

}  // namespace

// Containers are built when they close, from their members gathered on one
// stack shared by every level: each gets its storage once, at its final size,
// and an object's members are sorted once instead of each being inserted in
// its place.
void ValueWriter::put(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return;
  }
  Open& top = open_.back();
  if (!top.object) {
    stack_.emplace_back(std::string(), std::move(value));
    return;
  }
  if (stack_.size() > top.base && !internal::bytes_before(stack_.back().first, key_)) top.ascending = false;
  stack_.emplace_back(std::move(key_), std::move(value));
}

void ValueWriter::null() { put(Json(nullptr)); }
void ValueWriter::boolean(bool value) { put(Json(value)); }
void ValueWriter::unsigned_integer(std::uint64_t value) { put(Json(value)); }
void ValueWriter::signed_integer(std::int64_t value) {
  put(value >= 0 ? Json(static_cast<std::uint64_t>(value)) : Json(value));
}
// A generic value holds no NaN or infinity: they become null, as in text.
void ValueWriter::floating(double value) { put(std::isfinite(value) ? Json(value) : Json(nullptr)); }
void ValueWriter::string(std::string_view value) { put(Json(std::string(value))); }
void ValueWriter::begin_array() { open_.push_back(Open{stack_.size(), false, true, std::move(key_)}); }

void ValueWriter::end_array() {
  const std::size_t base = open_.back().base;
  Json array = Json::array();
  auto& elements = array.get_ref<Json::array_t&>();
  elements.reserve(stack_.size() - base);
  for (auto it = stack_.begin() + static_cast<std::ptrdiff_t>(base); it != stack_.end(); ++it)
    elements.push_back(std::move(it->second));
  leave_innermost(open_, stack_, key_);
  put(std::move(array));
}

void ValueWriter::begin_object() { open_.push_back(Open{stack_.size(), true, true, std::move(key_)}); }
void ValueWriter::key(std::string_view key) { key_.assign(key); }

void ValueWriter::end_object() {
  const Open& open = open_.back();
  Json object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  members.reserve(stack_.size() - open.base);
  if (open.ascending) {
    for (auto it = stack_.begin() + static_cast<std::ptrdiff_t>(open.base); it != stack_.end(); ++it)
      members.emplace_back(std::move(it->first), std::move(it->second));
  } else {
    // Sorted by key keeping the order of arrival, so that of a key given
    // twice only the last is kept: what assigning each member in turn would
    // leave.
    order_.clear();
    for (std::size_t i = open.base; i < stack_.size(); ++i) order_.push_back(i);
    internal::stable_sort_members(order_.begin(), order_.end(), [this](std::size_t a, std::size_t b) {
      return internal::bytes_before(stack_[a].first, stack_[b].first);
    });
    for (std::size_t k = 0; k < order_.size(); ++k) {
      auto& member = stack_[order_[k]];
      if (k + 1 < order_.size() && stack_[order_[k + 1]].first == member.first) continue;
      members.emplace_back(std::move(member.first), std::move(member.second));
    }
  }
  leave_innermost(open_, stack_, key_);
  put(std::move(object));
}

void ValueWriter::value(const Json& value) { put(value); }

namespace {

// A map's keys are distinct, so once sorted nothing is left to merge.
template <class Map>
void append_then_sort(Json::object_t& members, Map&& map) {
  members.reserve(map.size());
  for (auto& [key, value] : map) {
    if constexpr (std::is_rvalue_reference_v<Map&&>) {
      members.emplace_back(key, std::move(value));
    } else {
      members.emplace_back(key, value);
    }
  }
  std::ranges::sort(members, {}, &Json::object_t::value_type::first);
}

}  // namespace

void take_members(Json::object_t& members, const JsonMap& map) { append_then_sort(members, map); }
void take_members(Json::object_t& members, JsonMap&& map) { append_then_sort(members, std::move(map)); }

Json to_value(const JsonMap& map) {
  Json object = Json::object();
  take_members(object.get_ref<Json::object_t&>(), map);
  return object;
}

}  // namespace halyn_core::json
