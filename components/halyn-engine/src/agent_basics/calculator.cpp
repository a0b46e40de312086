// The calculate tool and its recursive-descent evaluator.
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "arithmetic.hpp"
#include "parameters.hpp"

namespace halyn_engine::agent_basics {
namespace detail {
namespace {

using halyn_core::fail;
using ArithResult = halyn_core::Result<double, ArithError>;

// Deeper nesting than any sensible expression; the bound keeps the recursion
// off the end of the stack.
constexpr int kMaxDepth = 200;

std::optional<double> own_function(std::string_view name, std::span<const double> args, bool called) {
  std::size_t n = args.size();
  if (n == 0) {
    if (!called) return std::nullopt;
    if (name == "pi") return std::numbers::pi;
    if (name == "e") return std::numbers::e;
    return std::nullopt;
  }
  if (name == "min" || name == "max") {
    double best = args[0];
    for (double value : args) best = name == "min" ? std::fmin(best, value) : std::fmax(best, value);
    return best;
  }
  if (n == 2) {
    if (name == "log") return std::log(args[1]) / std::log(args[0]);
    if (name == "round") return std::round(args[1] / args[0]) * args[0];
    return std::nullopt;
  }
  if (n != 1) return std::nullopt;
  double x = args[0];
  using Unary = double (*)(double);
  static constexpr std::pair<std::string_view, Unary> kUnary[] = {
      {"int", [](double v) { return std::trunc(v); }},
      {"ceil", [](double v) { return std::ceil(v); }},
      {"floor", [](double v) { return std::floor(v); }},
      {"abs", [](double v) { return std::fabs(v); }},
      {"sign", [](double v) { return std::isnan(v) ? v : v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }},
      {"log", [](double v) { return std::log10(v); }},
      {"round", [](double v) { return std::round(v); }},
      {"sin", [](double v) { return std::sin(v); }},
      {"cos", [](double v) { return std::cos(v); }},
      {"tan", [](double v) { return std::tan(v); }},
      {"asin", [](double v) { return std::asin(v); }},
      {"acos", [](double v) { return std::acos(v); }},
      {"atan", [](double v) { return std::atan(v); }},
      {"sinh", [](double v) { return std::sinh(v); }},
      {"cosh", [](double v) { return std::cosh(v); }},
      {"tanh", [](double v) { return std::tanh(v); }},
      {"asinh", [](double v) { return std::asinh(v); }},
      {"acosh", [](double v) { return std::acosh(v); }},
      {"atanh", [](double v) { return std::atanh(v); }},
  };
  for (const auto& [own, apply] : kUnary) {
    if (own == name) return apply(x);
  }
  return std::nullopt;
}

class Parser {
 public:
  Parser(std::string_view text, const NameResolver& resolver) : text_(text), resolver_(resolver) {}

  ArithResult whole() {
    HALYN_ASSIGN_OR_RETURN(double value, sum(0));
    skip_space();
    if (at_ < text_.size()) return unexpected();
    return value;
  }

 private:
  ArithResult sum(int depth) {
    if (depth > kMaxDepth) return fail(ArithErrc::too_deep, kMaxDepth);
    HALYN_ASSIGN_OR_RETURN(double value, product(depth));
    while (true) {
      if (take('+')) {
        HALYN_ASSIGN_OR_RETURN(double rhs, product(depth));
        value += rhs;
      } else if (take('-')) {
        HALYN_ASSIGN_OR_RETURN(double rhs, product(depth));
        value -= rhs;
      } else {
        return value;
      }
    }
  }

  ArithResult product(int depth) {
    HALYN_ASSIGN_OR_RETURN(double value, signed_value(depth));
    while (true) {
      if (take('*')) {
        HALYN_ASSIGN_OR_RETURN(double rhs, signed_value(depth));
        value *= rhs;
      } else if (take('/')) {
        HALYN_ASSIGN_OR_RETURN(double rhs, signed_value(depth));
        value /= rhs;
      } else if (take('%')) {
        HALYN_ASSIGN_OR_RETURN(double rhs, signed_value(depth));
        value = std::fmod(value, rhs);
      } else {
        return value;
      }
    }
  }

  ArithResult signed_value(int depth) {
    if (depth > kMaxDepth) return fail(ArithErrc::too_deep, kMaxDepth);
    if (take('-')) {
      HALYN_ASSIGN_OR_RETURN(double value, signed_value(depth + 1));
      return -value;
    }
    if (take('+')) return signed_value(depth + 1);
    return power(depth);
  }

  ArithResult power(int depth) {
    HALYN_ASSIGN_OR_RETURN(double base, primary(depth));
    if (!take('^')) return base;
    HALYN_ASSIGN_OR_RETURN(double exponent, signed_value(depth + 1));
    return std::pow(base, exponent);
  }

  ArithResult primary(int depth) {
    skip_space();
    if (at_ >= text_.size()) return fail(ArithErrc::unexpected_end);
    char c = text_[at_];
    if (c == '(') {
      ++at_;
      HALYN_ASSIGN_OR_RETURN(double value, sum(depth + 1));
      if (!take(')')) return unexpected();
      return value;
    }
    if (is_digit(c) || c == '.') return number();
    if (is_name_start(c)) return name(depth);
    return unexpected();
  }

  ArithResult number() {
    std::size_t start = at_;
    while (at_ < text_.size() && (is_digit(text_[at_]) || text_[at_] == '.')) ++at_;
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      std::size_t mark = at_ + 1;
      if (mark < text_.size() && (text_[mark] == '+' || text_[mark] == '-')) ++mark;
      if (mark < text_.size() && is_digit(text_[mark])) {
        at_ = mark;
        while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
      }
    }
    double value = 0;
    auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    if (error != std::errc() && error != std::errc::result_out_of_range) {
      at_ = start;
      return unexpected();
    }
    if (end != text_.data() + at_) {
      at_ = static_cast<std::size_t>(end - text_.data());
      return unexpected();
    }
    return value;
  }

  ArithResult name(int depth) {
    std::size_t start = at_;
    while (at_ < text_.size() && (is_name_start(text_[at_]) || is_digit(text_[at_]))) ++at_;
    std::string_view id = text_.substr(start, at_ - start);
    std::vector<double> args;
    bool called = take('(');
    if (called && !take(')')) {
      while (true) {
        HALYN_ASSIGN_OR_RETURN(double arg, sum(depth + 1));
        args.push_back(arg);
        if (take(')')) break;
        if (!take(',')) return unexpected();
      }
    }
    if (auto value = resolver_(id, args, called)) return *value;
    if (auto value = own_function(id, args, called)) return *value;
    if (!called) return fail(ArithErrc::undefined_name, id);
    return fail(ArithErrc::undefined_function, id, args.size());
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  std::unexpected<ArithError> unexpected() {
    skip_space();
    if (at_ >= text_.size()) return fail(ArithErrc::unexpected_end);
    return fail(ArithErrc::unexpected_character, std::string(1, text_[at_]), at_);
  }

  std::string_view text_;
  const NameResolver& resolver_;
  std::size_t at_ = 0;
};

}  // namespace

halyn_core::Result<double, ArithError> evaluate(std::string_view expression, const NameResolver& resolver) {
  return Parser(expression, resolver).whole();
}

}  // namespace detail

ToolResult<Json> exec_calculate(const Json& parameters) {
  HALYN_ASSIGN_OR_RETURN(std::string expression, detail::required_text(parameters, "expression"));
  auto resolver = [](std::string_view name, std::span<const double> args, bool) -> std::optional<double> {
    if (args.empty() && name == "pi") return std::numbers::pi;
    if (args.empty() && name == "e") return std::numbers::e;
    if (args.size() == 1 && name == "sqrt") return std::sqrt(args[0]);
    if (args.size() == 1 && name == "ln") return std::log(args[0]);
    return std::nullopt;
  };
  auto value = detail::evaluate(expression, resolver);
  if (!value) return halyn_core::fail(ToolErrc::evaluate, value.error().message);
  Json result = Json::object();
  result["result"] = std::isfinite(*value) ? Json(*value) : Json(nullptr);
  return result;
}

}  // namespace halyn_engine::agent_basics
