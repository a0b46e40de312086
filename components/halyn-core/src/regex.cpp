#define PCRE2_CODE_UNIT_WIDTH 8
#include "halyn/core/regex.hpp"

#include <pcre2.h>

#include <fmt/format.h>

namespace halyn_core {
namespace {

// Enough for any sensible pattern on a parameter value; a catastrophic one
// stops here with an error instead of hanging the caller.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 10'000;

std::string pcre2_text(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("PCRE2 error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Code() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

halyn_core::Result<Regex, RegexError> Regex::compile(std::string_view pattern, RegexUse use) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return halyn_core::fail(RegexErrc::does_not_compile,
                            fmt::format("{} at offset {}", pcre2_text(error_code), error_offset));
  }
  auto owned = std::make_shared<Code>();
  owned->code = code;
  // Where machine code cannot be made (no JIT support, no executable
  // memory), searches stay interpreted. Machine code ignores the depth limit
  // but runs on a stack of its own that bounds it in the same way.
  if (use == RegexUse::many_searches) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  owned->context = pcre2_match_context_create(nullptr);
  if (owned->context == nullptr) return halyn_core::fail(RegexErrc::does_not_compile, "out of memory");
  pcre2_set_match_limit(owned->context, kMatchLimit);
  pcre2_set_depth_limit(owned->context, kDepthLimit);
  return Regex(std::move(owned));
}

halyn_core::Result<bool, RegexError> Regex::search(std::string_view subject) const {
  // A search needs no captures: one pair of offsets, made once per thread and
  // reused for every subject and pattern (a match that wants more pairs still
  // reports a match).
  using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;
  thread_local const MatchData data(pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  if (!data) return halyn_core::fail(RegexErrc::match_failed, "out of memory");
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       data.get(), code_->context);
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return halyn_core::fail(RegexErrc::match_failed, pcre2_text(rc));
}

}  // namespace halyn_core
