#include "halyn/core/meminfo.hpp"

#include <fcntl.h>

#include <charconv>
#include <limits>

namespace halyn_core {
namespace {

bool is_meminfo_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view without_leading_blanks(std::string_view text) {
  while (!text.empty() && is_meminfo_blank(text.front())) text.remove_prefix(1);
  return text;
}

std::optional<std::pair<std::string_view, MemInfo::Figure>> parse_figure_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, colon);
  std::string_view rest = without_leading_blanks(line.substr(colon + 1));
  MemInfo::Figure figure;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), figure.value);
  if (ec != std::errc{} || end == rest.data()) return std::nullopt;
  rest = without_leading_blanks(rest.substr(static_cast<std::size_t>(end - rest.data())));
  while (!rest.empty() && (is_meminfo_blank(rest.back()) || rest.back() == '\r')) rest.remove_suffix(1);
  if (rest == "kB") {
    figure.in_kib = true;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return std::pair{name, figure};
}

}  // namespace

std::optional<std::uint64_t> MemInfo::bytes(std::string_view name) const {
  const auto it = figures.find(name);
  if (it == figures.end() || !it->second.in_kib) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return it->second.value > kMax / 1024 ? kMax : it->second.value * 1024;
}

MemInfo parse_meminfo(std::string_view text) {
  MemInfo info;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (auto parsed = parse_figure_line(line)) info.figures.try_emplace(std::string(parsed->first), parsed->second);
  }
  return info;
}

FsResult<MemInfo> read_meminfo(FileSystem& fs, const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(UniqueFd fd, open_regular_file(fs, kWorkingDirectory, path, O_RDONLY | O_CLOEXEC));
  HALYN_ASSIGN_OR_RETURN(std::string text, read_to_end(fs, fd.get()));
  return parse_meminfo(text);
}

}  // namespace halyn_core
