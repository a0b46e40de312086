// Sets or clears one environment variable for a scope and puts back what was
// there before.
//
// The environment is process-wide: tests that use this must not run code on
// other threads that reads the same variable while the scope opens or closes.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace halyn_testing {

class ScopedEnv {
 public:
  // None clears the variable for the scope.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    put(value);
  }
  // A null `value` clears the variable for the scope.
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::optional<std::string>& value) {
    value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace halyn_testing
