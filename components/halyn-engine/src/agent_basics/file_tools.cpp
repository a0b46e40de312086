// read_file, write_file and edit_file.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools.hpp"
#include "parameters.hpp"

namespace halyn_engine::agent_basics {
namespace {

using halyn_core::fail;
using substrate::PathState;

// A line's text keeps its carriage return; the line feed ends it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
  return lines;
}

std::uint64_t count_feeds(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string numbered_row(std::uint64_t number, std::string_view line) { return fmt::format("{:>6}\t{}", number, line); }

// The byte length of `row` cut after at most `limit` bytes, moved back to the
// start of a UTF-8 character.
std::size_t cut_at_boundary(std::string_view row, std::uint64_t limit) {
  std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(limit, row.size()));
  while (cut > 0 && cut < row.size() && (static_cast<unsigned char>(row[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string_view without_leading_blanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Whether `field` is exactly the number field of a read_file row; its number.
std::optional<std::uint64_t> row_number(std::string_view field) {
  std::string_view digits = field.substr(std::min(field.find_first_not_of(' '), field.size()));
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (char c : digits) number = number * 10 + static_cast<std::uint64_t>(c - '0');
  if (number == 0 || fmt::format("{:>6}", number) != field) return std::nullopt;
  return number;
}

std::uint64_t count_occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string replace_occurrences(std::string_view text, std::string_view old_text, std::string_view new_text,
                                bool every) {
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = text.find(old_text); at != std::string_view::npos; at = text.find(old_text, from)) {
    result.append(text.substr(from, at - from)).append(new_text);
    from = at + old_text.size();
    if (!every) break;
  }
  result.append(text.substr(from));
  return result;
}

std::string replace_all_of(std::string_view text, std::string_view from, std::string_view to) {
  return replace_occurrences(text, from, to, true);
}

// The ledger's verdict on changing a file whose current text the session
// holds in the state given.
ToolResult<void> require_read(ReadState state, std::string_view display, std::string_view verb, bool need_full) {
  switch (state) {
    case ReadState::unread: return fail(ToolErrc::ledger, read_first_error(display, verb));
    case ReadState::stale: return fail(ToolErrc::ledger, stale_error(display));
    case ReadState::partial:
      if (need_full) return fail(ToolErrc::ledger, full_read_error(display, verb));
      return {};
    case ReadState::full: return {};
  }
  return {};
}

}  // namespace

ToolError wrap_error(std::type_identity<ToolErrc>, const substrate::SubstrateError& e) {
  return halyn_core::make_error(ToolErrc::substrate, e.message).keep_cause(e);
}

std::optional<TextSpan> unnumbered_read_text(std::string_view text, std::string_view old_text) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string clean;
  std::uint64_t base = 0;
  std::uint64_t k = 0;
  for (std::size_t start = 0; start < old_text.size(); ++k) {
    std::size_t feed = old_text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? old_text.size() : feed + 1;
    std::string_view piece = old_text.substr(start, end - start);
    start = end;
    std::size_t tab = piece.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    auto number = row_number(piece.substr(0, tab));
    if (!number) return std::nullopt;
    if (k == 0) base = *number - 1;
    if (*number != base + k + 1 || base + k >= lines.size()) return std::nullopt;
    std::string_view rest = piece.substr(tab + 1);
    std::string_view rest_line = rest.ends_with('\n') ? rest.substr(0, rest.size() - 1) : rest;
    if (rest_line != lines[base + k]) return std::nullopt;
    clean.append(rest);
  }
  if (clean.empty()) return std::nullopt;
  std::size_t offset = static_cast<std::size_t>(lines[base].data() - text.data());
  if (!text.substr(offset).starts_with(clean)) return std::nullopt;
  std::uint64_t end_line = base + line_count(clean);
  return TextSpan{.text = std::move(clean), .start_line = base, .end_line = end_line};
}

bool looks_like_pasted_line_number(std::string_view text) {
  std::size_t digits = text.find_first_not_of(' ');
  if (digits == std::string_view::npos) return false;
  std::size_t after = text.find_first_not_of("0123456789", digits);
  return after != std::string_view::npos && after > digits && text[after] == '\t';
}

std::optional<TextSpan> indentation_hint(std::string_view text, std::string_view old_text) {
  constexpr std::size_t kMaxOldText = 2048;
  constexpr std::size_t kMaxOldLines = 12;
  constexpr std::size_t kMaxBlock = 4096;
  if (old_text.size() > kMaxOldText) return std::nullopt;
  std::vector<std::string_view> old_lines = split_lines(old_text);
  for (auto& line : old_lines) {
    if (line.ends_with('\r') && line.data() + line.size() < old_text.data() + old_text.size()) {
      line.remove_suffix(1);
    }
  }
  if (old_lines.empty() || old_lines.size() > kMaxOldLines) return std::nullopt;
  bool has_content = std::any_of(old_lines.begin(), old_lines.end(), [](std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
  });
  if (!has_content) return std::nullopt;

  // Each file line with its ending, and the same without it.
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  auto bare = [](std::string_view piece) {
    if (piece.ends_with("\r\n")) return piece.substr(0, piece.size() - 2);
    if (piece.ends_with('\n')) return piece.substr(0, piece.size() - 1);
    return piece;
  };
  std::optional<TextSpan> found;
  std::size_t n = old_lines.size();
  for (std::size_t s = 0; s + n <= pieces.size(); ++s) {
    bool matches = true;
    for (std::size_t i = 0; i < n && matches; ++i) {
      matches = without_leading_blanks(bare(pieces[s + i])) == without_leading_blanks(old_lines[i]);
    }
    if (!matches) continue;
    if (found) return std::nullopt;
    std::string_view last = pieces[s + n - 1];
    const char* begin = pieces[s].data();
    const char* end = old_text.ends_with('\n') ? last.data() + last.size() : bare(last).data() + bare(last).size();
    if (static_cast<std::size_t>(end - begin) > kMaxBlock) return std::nullopt;
    found = TextSpan{.text = std::string(begin, end), .start_line = s, .end_line = s + n};
  }
  return found;
}

namespace detail {

boost::asio::awaitable<ToolResult<Json>> read_file(substrate::Substrate& substrate, const Json& parameters,
                                                   ReadLedger& ledger) {
  HALYN_CO_ASSIGN_OR_RETURN(std::string path, required_text(parameters, "path"));
  std::uint64_t offset = count_parameter(parameters, "offset").value_or(0);
  std::optional<std::uint64_t> limit = count_parameter(parameters, "limit");
  std::optional<std::uint64_t> max_bytes = count_parameter(parameters, "max_output_bytes");

  HALYN_CO_ASSIGN_OR_RETURN(std::string text, co_await substrate.read_text(path));
  std::vector<std::string_view> lines = split_lines(text);
  std::uint64_t total = lines.size();
  std::uint64_t start = std::min(offset, total);
  std::uint64_t end = limit && *limit < total - start ? start + *limit : total;

  std::string content;
  std::uint64_t shown_end = start;
  std::optional<std::string> note;
  for (std::uint64_t i = start; i < end; ++i) {
    std::string row = numbered_row(i + 1, lines[i]);
    bool first = i == start;
    std::uint64_t cost = row.size() + (first ? 0 : 1);
    if (max_bytes && content.size() + cost > *max_bytes) {
      if (!first) {
        note = fmt::format("showing lines {}-{} of {}; call read_file with offset={} to read further", start + 1, i,
                           total, i);
      } else {
        std::size_t cut = cut_at_boundary(row, *max_bytes);
        content = row.substr(0, cut);
        note = fmt::format(
            "line {0} is longer than one read can show and was cut after {1} bytes; inspect it with shell (for "
            "example `cut -c` or python), or call read_file with offset={0} to continue after it",
            i + 1, cut);
      }
      break;
    }
    if (!first) content += '\n';
    content += row;
    shown_end = i + 1;
  }
  ledger.record_lines(path, text, start, shown_end, total);

  Json result = Json::object();
  result["content"] = std::move(content);
  result["path"] = substrate.display_path(path);
  result["size_bytes"] = static_cast<std::uint64_t>(text.size());
  result["total_lines"] = total;
  if (note) result["truncated"] = std::move(*note);
  co_return result;
}

boost::asio::awaitable<ToolResult<Json>> write_file(substrate::Substrate& substrate, const Json& parameters,
                                                    ReadLedger& ledger) {
  HALYN_CO_ASSIGN_OR_RETURN(std::string path, required_text(parameters, "path"));
  HALYN_CO_ASSIGN_OR_RETURN(std::string content, required_text(parameters, "content"));
  bool append = flag_parameter(parameters, "append");

  auto mutex = ledger.mutation_lock(path);
  auto guard = co_await mutex->lock();
  std::string display = substrate.display_path(path);

  std::string new_text;
  // The write goes only to the file checked here (or only where nothing was),
  // so that swapping the name for a link meanwhile cannot redirect it.
  std::optional<substrate::FileIdentity> read_from;
  auto existing = co_await substrate.read_text_for_change(path);
  if (existing) {
    HALYN_CO_TRY(
        require_read(ledger.check(path, existing->text), display, append ? "appending to" : "overwriting", true));
    read_from = existing->identity;
    if (append) new_text = std::move(existing->text);
  } else {
    auto state = co_await substrate.path_state(path);
    if (!state) co_return fail(ToolErrc::unknown_path_state, display, state.error().message);
    if (*state == PathState::exists) co_return fail(ToolErrc::unreadable_existing, display, existing.error().message);
  }
  new_text += content;

  HALYN_CO_TRY(co_await substrate.write_text_if_unchanged(path, new_text, read_from));
  ledger.record(path, new_text, true);

  Json result = Json::object();
  result["append"] = append;
  result["bytes_written"] = static_cast<std::uint64_t>(content.size());
  result["path"] = std::move(display);
  co_return result;
}

boost::asio::awaitable<ToolResult<Json>> edit_file(substrate::Substrate& substrate, const Json& parameters,
                                                   ReadLedger& ledger) {
  HALYN_CO_ASSIGN_OR_RETURN(std::string path, required_text(parameters, "path"));
  HALYN_CO_ASSIGN_OR_RETURN(std::string old_text, required_text(parameters, "old_text"));
  HALYN_CO_ASSIGN_OR_RETURN(std::string new_text, required_text(parameters, "new_text"));
  bool replace_all = flag_parameter(parameters, "replace_all");

  auto mutex = ledger.mutation_lock(path);
  auto guard = co_await mutex->lock();
  std::string display = substrate.display_path(path);

  HALYN_CO_ASSIGN_OR_RETURN(substrate::TextForChange read, co_await substrate.read_text_for_change(path));
  const std::string& text = read.text;
  ReadState state = ledger.check(path, text);
  HALYN_CO_TRY(require_read(state, display, replace_all ? "replacing every occurrence in" : "editing", replace_all));
  if (old_text.empty()) co_return fail(ToolErrc::empty_old_text);
  std::vector<LineRange> seen = ledger.lines_seen(path, text);

  std::string o = old_text;
  std::string w = new_text;
  bool stripped = false;
  if (!replace_all && text.find(old_text) == std::string::npos) {
    if (auto clean = unnumbered_read_text(text, old_text);
        clean && seen_covers(seen, clean->start_line, clean->end_line)) {
      o = std::move(clean->text);
      stripped = true;
    }
  }
  if (text.find(o) == std::string::npos && o.find('\n') != std::string::npos && o.find('\r') == std::string::npos &&
      text.find("\r\n") != std::string::npos) {
    std::string o2 = replace_all_of(o, "\n", "\r\n");
    if (text.find(o2) != std::string::npos) {
      o = std::move(o2);
      w = replace_all_of(replace_all_of(w, "\r\n", "\n"), "\n", "\r\n");
    }
  }

  std::uint64_t count = count_occurrences(text, o);
  if (count == 0) {
    std::string additions;
    if (looks_like_pasted_line_number(o)) additions += kPastedPrefixHint;
    if (!replace_all) {
      if (auto block = indentation_hint(text, o); block && seen_covers(seen, block->start_line, block->end_line)) {
        additions += fmt::format("\n{}\n{}\n{}\n{}", kIndentationHint, kBlockStart, block->text, kBlockEnd);
      }
    }
    co_return fail(ToolErrc::old_text_not_found, display, additions);
  }
  if (count > 1 && !replace_all) co_return fail(ToolErrc::old_text_not_unique, count, display);

  std::string edited = replace_occurrences(text, o, w, replace_all);
  HALYN_CO_TRY(co_await substrate.write_text_if_unchanged(path, edited, read.identity));
  if (state == ReadState::full) {
    ledger.record(path, edited, true);
  } else {
    std::uint64_t a = count_feeds(std::string_view(text).substr(0, text.find(o)));
    std::uint64_t b = a + count_feeds(o) + 1;
    std::uint64_t c = a + count_feeds(w) + 1;
    ledger.record_seen(path, edited, shift_seen_lines(seen, a, b, c));
  }

  Json result = Json::object();
  result["diff_summary"] = fmt::format("replaced {} lines with {} lines", line_count(o), line_count(w));
  result["path"] = std::move(display);
  result["removed_display_line_numbers"] = stripped;
  result["replacements"] = count;
  co_return result;
}

}  // namespace detail
}  // namespace halyn_engine::agent_basics
