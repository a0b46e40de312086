// Regular expressions on caller text, through PCRE2 in UTF mode with bounded
// backtracking, so that no pattern or subject can run away with the thread.
// Matching is a search: the pattern may match anywhere in the subject.
//
// Thread-safety: a compiled `Regex` is immutable; `search` may run on any
// number of threads at once.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace halyn_validator {

class Regex {
 public:
  // The PCRE2 text of the problem, with its offset, when the pattern does not
  // compile.
  static std::expected<Regex, std::string> compile(std::string_view pattern);

  // Whether the pattern matches somewhere in `subject`; PCRE2's text when the
  // match hit a limit or failed otherwise.
  std::expected<bool, std::string> search(std::string_view subject) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace halyn_validator
