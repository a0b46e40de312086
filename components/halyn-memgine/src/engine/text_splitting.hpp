// Splitting rules shared by fact scoring and the skill store.
#pragma once

#include <string_view>
#include <vector>

namespace halyn_memgine::engine_text {

// Maximal runs of Unicode letters and digits, "_" and "-", in order.
std::vector<std::string_view> word_tokens(std::string_view text);

// The pieces between white space and ASCII punctuation, empty ones dropped,
// in order.
std::vector<std::string_view> terms(std::string_view text);

// The pieces between white space, in order.
std::vector<std::string_view> words(std::string_view text);

}  // namespace halyn_memgine::engine_text
