// Short random identifiers.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace halyn_core {

// 12 lower-case hexadecimal characters: the first 12 of the hexadecimal form
// of a new random (version 4) UUID, whose bytes come from the operating
// system's secure random source. These lie before the version and variant
// digits, so all 48 bits are random. No uniqueness check is made. A failing
// random source ends the process: an identifier must never be guessable.
std::string short_id();

// `count` characters each drawn uniformly from the 62 ASCII letters and
// digits, from the same random source: the random part of a temporary name.
std::string random_alphanumerics(std::size_t count);

// A new random (version 4) UUID in lower-case hyphenated text
// ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the same random source.
std::string uuid_v4();

// The same text in a fixed buffer, for owners that keep many and would
// otherwise allocate each.
using UuidText = std::array<char, 36>;
UuidText uuid_v4_text();

// The 16 bytes of a new random (version 4) UUID, from the same source: the
// bytes its hexadecimal text spells.
std::array<unsigned char, 16> uuid_v4_bytes();

}  // namespace halyn_core
