// A secret (API key, bearer token, refresh token, password) held as a value.
//
// Every way of printing it prints "[REDACTED]": its fmt formatter (so also an
// error text built by `fail(kind, secret)`), and its conversion to a JSON value
// (so also a log field `{"token", secret}`). The one way to read the bytes is
// `reveal()`, called at the point of use (an HTTP header, a child's standard
// input). The record codec reads and writes it as a JSON string, for the token
// records of the secret stores. The bytes are overwritten when a value is
// destroyed, assigned over or moved from.
//
// Thread-safety: a value type; `reveal()` of a value nobody modifies may be
// called from any thread.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace halyn_core {

class SecretText {
 public:
  // What every printed form of a secret shows.
  static constexpr std::string_view kRedacted = "[REDACTED]";

  SecretText() = default;
  explicit SecretText(std::string value);
  SecretText(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(const SecretText& other);
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText();

  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

  // Whether two secrets (or a secret and a candidate) hold the same bytes:
  // a comparison shows nothing of either.
  friend bool operator==(const SecretText& a, const SecretText& b) { return a.value_ == b.value_; }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.value_ == b; }

 private:
  std::string value_;
};

// Overwrites every byte `text` holds, its spare capacity included, and leaves
// it empty.
void wipe(std::string& text) noexcept;

// Streams print the redaction mark too (test failure messages among them).
std::ostream& operator<<(std::ostream& out, const SecretText& secret);

// nlohmann's conversion hook: any JSON value made from a secret (a log field,
// a detail of an error object) holds the redaction mark, never the secret.
template <class BasicJson>
void to_json(BasicJson& json, const SecretText&) {
  json = std::string(SecretText::kRedacted);
}

}  // namespace halyn_core

template <>
struct fmt::formatter<halyn_core::SecretText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const halyn_core::SecretText&, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(halyn_core::SecretText::kRedacted, ctx);
  }
};
