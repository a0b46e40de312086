// Finding the JSON text inside a model's reply.
//
// Models asked for JSON often wrap it in a Markdown code fence or surround it
// with prose. These functions return the JSON text they find as a copy,
// without parsing or validating it; callers parse it and decide what an absent
// result means. All are pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyn_ir {

// The span from the first `open` byte of `text` through the `close` byte that
// brings the nesting depth back to zero, counting only brackets outside JSON
// strings (a backslash inside a string escapes the next byte). Only the first
// `open` byte is tried: when its span never closes the result is absent, even
// if a complete span follows later. Brackets of the other kind are plain text.
std::optional<std::string> balanced_braces(std::string_view text, char open, char close);

// The first JSON object of a reply: the body of a ```json fence or of a bare
// ``` line when it starts with "{", else the first balanced object inside the
// first fenced body, else the first balanced object of the whole text.
std::optional<std::string> extract_json_object(std::string_view text);

// The first JSON array of a reply: the body of a ```json fence when it starts
// with "[" or "{", else the first fenced body when it starts with "[", else the
// first balanced array of the whole text.
std::optional<std::string> extract_json_array(std::string_view text);

}  // namespace halyn_ir
