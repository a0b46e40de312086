// Regular expressions on caller text, through PCRE2 in UTF mode with bounded
// backtracking, so that no pattern or subject can run away with the thread.
// Matching is a search: the pattern may match anywhere in the subject.
//
// Thread-safety: a compiled `Regex` is immutable; `search` may run on any
// number of threads at once.
#pragma once

#include <memory>
#include <string_view>

#include "halyn/core/error.hpp"

namespace halyn_core {

// `does_not_compile`: the pattern is not a valid expression; `match_failed`:
// a search hit a limit or failed otherwise. The text is PCRE2's own.
enum class RegexErrc { does_not_compile, match_failed };

constexpr std::string_view error_format(RegexErrc) { return "{}"; }

constexpr halyn_core::FailureClass failure_class(RegexErrc) { return halyn_core::FailureClass::invalid_input; }

using RegexError = halyn_core::Error<RegexErrc>;

// How often a pattern will be searched. `many_searches` also compiles it to
// machine code where the platform allows: dearer once, several times faster
// per search, with the same answers and the same bound on runaway searches.
enum class RegexUse { few_searches, many_searches };

class Regex {
 public:
  // The PCRE2 text of the problem, with its offset, when the pattern does not
  // compile.
  static halyn_core::Result<Regex, RegexError> compile(std::string_view pattern,
                                                       RegexUse use = RegexUse::few_searches);

  // Whether the pattern matches somewhere in `subject`; PCRE2's text when the
  // match hit a limit or failed otherwise.
  halyn_core::Result<bool, RegexError> search(std::string_view subject) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace halyn_core
