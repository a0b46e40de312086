// A flat record of one JSON value read from text, for the fast paths of the
// JSON layer: building a Json value, writing the RFC 8785 form straight from
// text, reading generic members of a typed record.
//
// A tape read either succeeds with exactly the value and the text extent the
// text reader would give, or gives up without saying why: the caller then
// reads the same text with TextReader, which owns every fault text and place.
// Giving up is also how rare but valid input (numbers that underflow, nesting
// deeper than the tape's limit) reaches the one careful path.
//
// Thread-safety: a Tape is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/json.hpp"

namespace halyn_core::json::internal {

class Tape {
 public:
  enum class Type : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

  // One value. A container is followed by its elements (objects: key, value,
  // key, value...), each a whole subtree; `end` is the index after the subtree.
  struct Node {
    Type type = Type::null;
    bool flag = false;        // boolean: its value; string: held in decoded_
    std::uint32_t size = 0;   // string: bytes; array: elements; object: members
    std::uint32_t end = 0;
    union {
      std::uint64_t u;
      std::int64_t i;
      double f;
      std::size_t offset;  // string: in the text or in decoded_
    };
    Node() : u(0) {}
  };

  // Reads one value of `text` that starts at `index` after optional blanks,
  // with at most `depth_left - 1` nested containers (as TextReader counts).
  // On success `index` is just after the value.
  bool read(std::string_view text, std::size_t& index, int depth_left);

  const Node& node(std::size_t i) const { return nodes_[i]; }
  std::string_view string(const Node& n) const {
    return {(n.flag ? decoded_.data() : text_.data()) + n.offset, n.size};
  }

  // The value rooted at node `i` (0 for the value read).
  Json to_json(std::size_t i = 0) const;

  // This thread's tape, whose storage outlives one read so that the next
  // one starts warm; storage past a modest document is given back after use.
  // Use it only between calls into other code that could use it too.
  static Tape& of_thread();
  void trim();

 private:
  // An object's member while its value is built: the key and the node of
  // the value, which also orders keys given twice.
  struct Member {
    std::string_view key;
    std::size_t value;
  };

  bool value(const char*& p, int depth_left);
  bool string_at(const char*& p, Node& n);
  bool number_at(const char*& p, Node& n);
  void build(std::size_t i, Json& out) const;
  void sort_members(std::size_t base) const;

  std::string_view text_;
  std::vector<Node> nodes_;
  std::string decoded_;  // strings with escapes, decoded
  mutable std::vector<Member> order_;  // members of the objects being built, innermost last
};

// Blanks between JSON tokens.
inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The first byte at or after `p` that a JSON string cannot hold as it is:
// a quote, a backslash, a control character or a non-ASCII byte.
const char* plain_ascii_end(const char* p, const char* end);
// The same, non-ASCII bytes included in what a string holds as it is.
const char* plain_end(const char* p, const char* end);

}  // namespace halyn_core::json::internal
