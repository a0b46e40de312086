// The Ed25519 check of manifest signatures (RFC 8032, pure Ed25519), in its
// plain form: s must be below the group order L; [s]B - [k]A is compared
// with R without the cofactor; points of small order are not refused.
#pragma once

#include <cstddef>
#include <string_view>

namespace halyn_bundle::detail {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// Whether 32 bytes decode to a point of edwards25519.
bool is_curve_point(std::string_view key);

// Whether the 64-byte `signature` of `message` verifies with the 32-byte
// `key`.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);

}  // namespace halyn_bundle::detail
