// A secret held as a value that never prints itself.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

namespace halyn_core {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string value) : value_(std::move(value)) {}
  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

}  // namespace halyn_core

template <>
struct fmt::formatter<halyn_core::SecretText> : fmt::formatter<std::string_view> {
  auto format(const halyn_core::SecretText&, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format("[REDACTED]", ctx);
  }
};
