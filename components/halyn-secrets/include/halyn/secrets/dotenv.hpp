// The reader of the state root's "env" file, in the common dotenv format.
//
// One entry per line: an optional `export` keyword, a key, "=" and a value,
// with blanks allowed around the key and the "=". Empty lines and lines
// whose first non-blank character is "#" are skipped. Values:
// - unquoted: up to the end of the line or to blanks followed by "#" (a
//   comment), trailing blanks dropped; a backslash makes a following space,
//   `"`, `$`, `'` or `\` literal (any other backslash stays as written);
// - in single quotes: literal, and may run over several lines;
// - in double quotes: may run over several lines, with the escapes \n, \t,
//   \r, \", \', \\ and \$ (any other backslash stays as written).
// In unquoted and double-quoted values `$NAME` and `${NAME}` (NAME a letter
// or "_", then letters, digits or "_") become the environment variable of
// that name when it is set and UTF-8, else the value of the latest earlier
// entry of that key, else nothing; any other "$" stays as written.
//
// A line that is not an entry (no "=", an empty key, an unclosed quote, text
// after a closing quote other than a comment) ends the reading there.
//
// Values are secrets: what the reader keeps of earlier entries for the
// expansions is wiped before it returns. Pure apart from the environment
// reads; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "halyn/core/secret_text.hpp"

namespace halyn_secrets {

// The value of the first entry of `text` whose key is `name`: none when that
// value is empty, when no entry has the key, or when a line before it (or
// its own) does not parse.
std::optional<halyn_core::SecretText> dotenv_value(std::string_view text, std::string_view name);

}  // namespace halyn_secrets
