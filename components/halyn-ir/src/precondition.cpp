#include "halyn/ir/precondition.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ir {
namespace {

using halyn_core::append_debug_quoted;
using halyn_core::fail;
using halyn_core::json::exactly_equal;
using halyn_core::json::Json;

// Compact JSON text, object keys ascending.
std::string json_text(const Json& value) {
  std::string out;
  halyn_core::json::write_value(out, value);
  return out;
}

void append_debug(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "Null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out += "Number(" + json_text(value) + ")"; return;
    case Json::value_t::string:
      out += "String(";
      append_debug_quoted(out, value.get_ref<const std::string&>());
      out += ")";
      return;
    case Json::value_t::array: {
      out += "Array [";
      const char* sep = "";
      for (const auto& element : value) {
        out += std::exchange(sep, ", ");
        append_debug(out, element);
      }
      out += "]";
      return;
    }
    case Json::value_t::object: {
      out += "Object {";
      const char* sep = "";
      for (const auto& [key, element] : value.items()) {
        out += std::exchange(sep, ", ");
        append_debug_quoted(out, key);
        out += ": ";
        append_debug(out, element);
      }
      out += "}";
      return;
    }
    default: out += json_text(value); return;
  }
}

std::string text_for_search(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json_text(value);
}

bool compare(std::string_view op, double a, double v) {
  if (op == "gt") return a > v;
  if (op == "gte") return a >= v;
  if (op == "lt") return a < v;
  return a <= v;
}

}  // namespace

std::string debug_notation(const Json& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

halyn_core::Result<void, IrError> check_precondition(const Precondition& precondition,
                                                     const StateView& view) {
  const std::string& key = precondition.key;
  const std::string& op = precondition.op;
  const Json& operand = precondition.value;

  if (op == "exists") {
    if (view.key_exists(key) || view.is_unknown(key)) return {};
    return fail(IrErrc::key_does_not_exist, key);
  }
  if (op == "not_exists") {
    // An unknown key may exist at run time, so it cannot be promised absent.
    if (view.key_exists(key) || view.is_unknown(key)) return fail(IrErrc::key_exists, key);
    return {};
  }
  if (op == "contains") {
    const auto actual = view.get_value(key);
    if (!actual) {
      if (view.is_unknown(key)) return {};
      return fail(IrErrc::no_value_to_search, key);
    }
    const std::string needle = text_for_search(operand);
    if (needle.empty() || text_for_search(*actual).find(needle) != std::string::npos) return {};
    return fail(IrErrc::does_not_contain, key, debug_notation(operand));
  }

  // An unknown key passes before anything else, unknown operator names included.
  if (view.is_unknown(key)) return {};
  const auto actual = view.get_value(key);
  if (!actual) return fail(IrErrc::no_value, key);
  if (op == "eq") {
    if (exactly_equal(*actual, operand)) return {};
    return fail(IrErrc::not_equal, key, debug_notation(*actual), debug_notation(operand));
  }
  if (op == "neq") {
    if (!exactly_equal(*actual, operand)) return {};
    return fail(IrErrc::equal, key, debug_notation(*actual));
  }
  if (op == "gt" || op == "gte" || op == "lt" || op == "lte") {
    if (!actual->is_number() || !operand.is_number()) {
      return fail(IrErrc::not_comparable, key, debug_notation(*actual), op, debug_notation(operand));
    }
    if (compare(op, actual->get<double>(), operand.get<double>())) return {};
    return fail(IrErrc::comparison_false, key, debug_notation(*actual), op, debug_notation(operand));
  }
  return fail(IrErrc::unknown_operator, op);
}

}  // namespace halyn_ir
