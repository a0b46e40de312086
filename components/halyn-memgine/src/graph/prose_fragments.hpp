// The pieces the prose tokenizer cuts a text into, before it lower-cases
// them: shared by the tokenizer and by seeding's substring search, which
// relies on both cutting at the same characters.
#pragma once

#include <string_view>
#include <vector>

namespace halyn_memgine::graph::internal {

// The non-empty runs of `text` between white space and , - . / : _, in order.
std::vector<std::string_view> prose_fragments(std::string_view text);

}  // namespace halyn_memgine::graph::internal
