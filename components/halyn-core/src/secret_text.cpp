#include "halyn/core/secret_text.hpp"

#include <cstring>
#include <ostream>
#include <utility>

namespace halyn_core {

void wipe(std::string& text) noexcept {
  // Growing to the capacity writes over the spare bytes (a short string's
  // inline buffer keeps what it held before); explicit_bzero is never elided.
  text.resize(text.capacity());
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

SecretText::SecretText(std::string value) : value_(std::move(value)) {}

SecretText::SecretText(const SecretText& other) : value_(other.value_) {}

SecretText::SecretText(SecretText&& other) noexcept : value_(std::move(other.value_)) { wipe(other.value_); }

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    wipe(value_);
    value_ = other.value_;
  }
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe(value_);
    value_ = std::move(other.value_);
    wipe(other.value_);
  }
  return *this;
}

SecretText::~SecretText() { wipe(value_); }

std::ostream& operator<<(std::ostream& out, const SecretText&) { return out << SecretText::kRedacted; }

}  // namespace halyn_core
