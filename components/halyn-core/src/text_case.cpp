// Character properties and case mapping from ICU's tables, so that every
// component splits identifiers and folds case by one Unicode version.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>

#include "halyn/core/text.hpp"

namespace halyn_core {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale's case map; ICU allows concurrent use of one map for
// mapping, and it is never changed after it is made.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

// Maps well-formed UTF-8 through one of ICU's case functions, growing the
// output once when the mapping lengthens the text.
using Utf8CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_valid_utf8(std::string_view text, Utf8CaseFunction map) {
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = map(root_case_map(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
    return out;
  }
  return {};
}

std::string lower_valid_utf8(std::string_view text) { return map_valid_utf8(text, ucasemap_utf8ToLower); }
std::string upper_valid_utf8(std::string_view text) { return map_valid_utf8(text, ucasemap_utf8ToUpper); }

}  // namespace

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }

bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

void append_lowercase(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return;
  }
  std::string one;
  append_utf8(one, c);
  out += lower_valid_utf8(one);
}

std::string to_lowercase(std::string_view text) {
  if (is_utf8(text)) return lower_valid_utf8(text);
  return lower_valid_utf8(to_utf8_lossy(text));
}

std::string to_uppercase(std::string_view text) {
  if (is_utf8(text)) return upper_valid_utf8(text);
  return upper_valid_utf8(to_utf8_lossy(text));
}

}  // namespace halyn_core
