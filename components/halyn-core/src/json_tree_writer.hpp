// The one walk that writes a generic value as text. Forms differ only in how
// a float is written and in the order of an object's members, layouts only
// in the blanks between tokens; everything else (literals, integers, string
// escapes, separators) is shared, so the compact, the indented and the RFC
// 8785 writer cannot drift apart.
#pragma once

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"
#include "json_text.hpp"

namespace halyn_core::json::internal {

template <class Out, class I>
void append_integer(Out& out, I value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

// The switch has told the type, so each value is taken by the pointer to
// what the value holds: get() and get_ref() check the type again, as calls.
template <class T>
const T& held(const Json& value) {
  return *value.get_ptr<const T*>();
}

// No blanks at all.
struct FlatLayout {
  static constexpr std::string_view kColon = ":";
  // Before an element or member; `first` when it is the container's first.
  void before_member(Sink& out, bool first) const {
    if (!first) out.push_back(',');
  }
  // Before the closing bracket of a container with or without members.
  void before_close(Sink&, bool) const {}
  FlatLayout inner() const { return {}; }
};

// Two spaces per level, each element and member on a line of its own, ": "
// after a key; an empty container stays "[]" / "{}" on its line. `depth` is
// the level of the container being written.
struct IndentedLayout {
  static constexpr std::string_view kColon = ": ";
  int depth = 0;

  static void new_line(Sink& out, int level) {
    out.push_back('\n');
    for (int i = 0; i < level; ++i) out += "  ";
  }
  void before_member(Sink& out, bool first) const {
    if (!first) out.push_back(',');
    new_line(out, depth + 1);
  }
  void before_close(Sink& out, bool empty) const {
    if (!empty) new_line(out, depth);
  }
  IndentedLayout inner() const { return {depth + 1}; }
};

// A Form provides
//   static void number(std::string& out, double value);
//   static bool before(std::string_view a, std::string_view b);  // member order
//   static bool reorders(const Json::object_t& members);  // map order is not `before`
template <class Form, class Layout = FlatLayout>
void write_tree(Sink& out, const Json& value, Layout layout = {}) {
  switch (value.type()) {
    case Json::value_t::boolean: out += held<Json::boolean_t>(value) ? "true" : "false"; return;
    case Json::value_t::number_unsigned: append_integer(out, held<Json::number_unsigned_t>(value)); return;
    case Json::value_t::number_integer: append_integer(out, held<Json::number_integer_t>(value)); return;
    case Json::value_t::number_float:
      out.number.clear();
      Form::number(out.number, held<Json::number_float_t>(value));
      out += out.number;
      return;
    case Json::value_t::string: put_quoted_string(out, held<Json::string_t>(value)); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : held<Json::array_t>(value)) {
        layout.before_member(out, first);
        first = false;
        write_tree<Form>(out, element, layout.inner());
      }
      layout.before_close(out, first);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      const auto& members = held<Json::object_t>(value);
      bool first = true;
      auto write_member = [&](const std::string& key, const Json& member) {
        layout.before_member(out, first);
        first = false;
        put_quoted_string(out, key);
        out += Layout::kColon;
        write_tree<Form>(out, member, layout.inner());
      };
      out.push_back('{');
      if (!Form::reorders(members)) {
        for (const auto& [key, member] : members) write_member(key, member);
      } else {
        std::vector<const Json::object_t::value_type*> order;
        order.reserve(members.size());
        for (const auto& entry : members) order.push_back(&entry);
        std::sort(order.begin(), order.end(),
                  [](const auto* a, const auto* b) { return Form::before(a->first, b->first); });
        for (const auto* entry : order) write_member(entry->first, entry->second);
      }
      layout.before_close(out, first);
      out.push_back('}');
      return;
    }
    default: out += "null"; return;
  }
}

// Compact text: the float form of append_float, members in byte order (the
// order generic objects keep).
struct CompactForm {
  static void number(std::string& out, double value) { append_float(out, value); }
  static bool before(std::string_view a, std::string_view b) { return a < b; }
  static bool reorders(const Json::object_t&) { return false; }
};

}  // namespace halyn_core::json::internal
