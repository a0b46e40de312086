// Unicode normalization from ICU's tables, one Unicode version with the case
// mapping beside it.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "halyn/core/text.hpp"

namespace halyn_core {

std::string to_nfc(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text);  // ASCII is its own composition
  UErrorCode status = U_ZERO_ERROR;
  // The instance is ICU's own, shared, and safe for concurrent use.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString composed = U_SUCCESS(status) ? nfc->normalize(source, status) : source;
  if (U_FAILURE(status)) composed = source;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

}  // namespace halyn_core
