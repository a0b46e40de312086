// list_dir, find_files and grep_files, on the local file system or through
// a substrate's shell commands.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/regex.hpp"
#include "halyn/core/text.hpp"
#include "parameters.hpp"
#include "tools.hpp"

namespace halyn_engine::agent_basics {
namespace {

using halyn_core::fail;
using halyn_core::kWorkingDirectory;
using halyn_core::Regex;
using halyn_core::shell_quoted;
using substrate::CommandOutput;
using substrate::LocalSubstrate;
using substrate::Substrate;

constexpr double kCommandTimeoutSecs = 30.0;
constexpr std::uint64_t kDefaultFindResults = 1000;
constexpr std::uint64_t kDefaultGrepResults = 50;
// Larger files are not searched: grep reads each candidate whole.
constexpr std::size_t kMaxGrepFileBytes = 524288;

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

std::string_view without_line_ending(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Calls `visit` with each line of `text` split at line feeds, carriage
// return removed; false from `visit` stops.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (!visit(without_line_ending(text.substr(start, end - start)))) return;
    start = end + 1;
  }
}

// The file tools resolve paths the way the local substrate does and reach the
// disk through its file system.
const LocalSubstrate& local_of(const Substrate& substrate) {
  static const LocalSubstrate fallback;
  const auto* local = dynamic_cast<const LocalSubstrate*>(&substrate);
  return local ? *local : fallback;
}

// A relative path that starts with "-" would be read as an option: it gets a
// "./" in front, which the parsed output drops again.
std::string command_path(std::string_view path) {
  if (path.starts_with('-')) return "./" + std::string(path);
  return std::string(path);
}

std::string_view output_path(std::string_view line, std::string_view given) {
  if (given.starts_with('-') && line.starts_with("./")) line.remove_prefix(2);
  return line;
}

ToolResult<Regex> compile_glob(std::string_view glob) {
  auto compiled = Regex::compile(glob_to_regex(glob), halyn_core::RegexUse::many_searches);
  if (!compiled) return fail(ToolErrc::invalid_glob, compiled.error().message);
  return std::move(*compiled);
}

bool matches(const Regex& regex, std::string_view subject) { return regex.search(subject).value_or(false); }

// The whole of the regular file `name` inside `directory` when it holds at
// most kMaxGrepFileBytes bytes; nothing for a larger or unreadable one. The
// text lives in `buffer`, which keeps its room from file to file: one byte
// more than the limit, so that a larger file shows itself without a stat.
std::optional<std::string_view> read_small_file(halyn_core::FileSystem& fs, int directory, std::string_view name,
                                                std::string& buffer) {
  auto fd = fs.open(directory, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!fd) return std::nullopt;
  buffer.resize(kMaxGrepFileBytes + 1);
  auto used = fs.read(fd->get(), 0, buffer);
  if (!used || *used > kMaxGrepFileBytes) return std::nullopt;
  return std::string_view(buffer.data(), *used);
}

Json match_json(std::string path, std::uint64_t line, std::string_view text) {
  Json match = Json::object();
  // A search may answer many thousands of these: one allocation for the fields.
  match.get_ref<Json::object_t&>().reserve(3);
  match["line"] = line;
  match["path"] = std::move(path);
  match["text"] = std::string(text);
  return match;
}

Json listing_result(Json items_key_value, std::string_view key, bool truncated) {
  Json result = Json::object();
  result["count"] = static_cast<std::uint64_t>(items_key_value.size());
  result[std::string(key)] = std::move(items_key_value);
  result["truncated"] = truncated;
  return result;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

ToolResult<Json> list_local(const LocalSubstrate& local, const std::string& path) {
  HALYN_ASSIGN_OR_RETURN(std::string dir, local.resolve_path(path));
  halyn_core::FileSystem& fs = local.file_system();
  auto names = fs.list(dir);
  if (!names) return fail(ToolErrc::read_dir, halyn_core::to_utf8_lossy(dir), names.error().message);
  Json entries = Json::array();
  for (const std::string& raw : *names) {
    std::string name = halyn_core::to_utf8_lossy(raw);
    if (should_skip_name(name)) continue;
    std::string full = join_path(dir, raw);
    auto st = fs.stat_at(kWorkingDirectory, full);
    if (!st) return fail(ToolErrc::read_metadata, name, st.error().message);
    Json entry = Json::object();
    entry["is_dir"] = S_ISDIR(st->st_mode);
    entry["name"] = std::move(name);
    entry["path"] = halyn_core::to_utf8_lossy(full);
    entry["size_bytes"] = S_ISREG(st->st_mode) ? Json(static_cast<std::uint64_t>(st->st_size)) : Json(nullptr);
    entries.push_back(std::move(entry));
  }
  Json result = Json::object();
  result["entries"] = std::move(entries);
  result["path"] = halyn_core::to_utf8_lossy(dir);
  return result;
}

}  // namespace

bool should_skip_name(std::string_view name) {
  return name.starts_with('.') || name == "target" || name == "node_modules" || name == "__pycache__";
}

bool is_text_file(std::string_view path) {
  static constexpr std::string_view kExtensions[] = {
      "c",   "h",   "cc",  "cs",  "go",   "js",   "kt",   "md",   "py",   "rb",   "rs",   "sh",   "ts", "cpp",
      "css", "ini", "jsx", "sql", "tsx",  "txt",  "xml",  "yml",  "html", "java", "json", "toml", "yaml"};
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  return std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
}

std::string glob_to_regex(std::string_view glob) {
  std::string regex = "^";
  for (std::size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (glob.substr(i).starts_with("**/")) {
      regex += "(?:.*/)?";
      i += 2;
    } else if (glob.substr(i).starts_with("**")) {
      regex += ".*";
      i += 1;
    } else if (c == '*') {
      regex += "[^/]*";
    } else if (c == '?') {
      regex += "[^/]";
    } else {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80 && !std::isalnum(byte)) regex += '\\';
      regex += c;
    }
  }
  regex += '$';
  return regex;
}

std::string glob_haystack(bool full, std::string_view path, std::string_view root) {
  if (!full) {
    std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  std::string forward(path);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  std::string root_forward(root);
  std::replace(root_forward.begin(), root_forward.end(), '\\', '/');
  std::string_view rest = forward;
  if (rest.starts_with(root_forward)) rest.remove_prefix(root_forward.size());
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  return std::string(rest);
}

namespace {

// O_NONBLOCK: a directory that turned into a FIFO since it was listed fails
// instead of blocking.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

ToolResult<void> walk_directory(halyn_core::FileSystem& fs, halyn_core::UniqueFd directory, std::string& path,
                                const std::function<void(const WalkedFile&)>& visitor) {
  auto entries = fs.list_entries(directory.get());
  if (!entries) return fail(ToolErrc::read_dir, halyn_core::to_utf8_lossy(path), entries.error().message);
  // Entries are opened and described relative to the open directory, sparing
  // the kernel a walk of the whole path for each of them. The directory is
  // closed while a subdirectory is walked, so that depth never runs out of
  // descriptors, and opened again by path for the entries after it.
  const std::size_t length = path.size();
  for (const halyn_core::DirectoryEntry& entry : *entries) {
    if (should_skip_name(entry.name)) continue;
    if (!directory) {
      auto reopened = fs.open(kWorkingDirectory, path, kDirectoryFlags);
      if (!reopened) return fail(ToolErrc::read_dir, halyn_core::to_utf8_lossy(path), reopened.error().message);
      directory = std::move(*reopened);
    }
    if (!path.ends_with('/')) path += '/';
    path += entry.name;
    halyn_core::EntryType type = entry.type;
    if (type == halyn_core::EntryType::unknown) {
      auto st = fs.stat_at(directory.get(), entry.name);
      if (!st) return fail(ToolErrc::read_metadata, halyn_core::to_utf8_lossy(path), st.error().message);
      type = S_ISREG(st->st_mode)   ? halyn_core::EntryType::file
             : S_ISDIR(st->st_mode) ? halyn_core::EntryType::directory
                                    : halyn_core::EntryType::other;
    }
    if (type == halyn_core::EntryType::file) {
      visitor(WalkedFile{path, directory.get(), entry.name});
    } else if (type == halyn_core::EntryType::directory) {
      // O_NOFOLLOW: a directory replaced by a link since it was listed is
      // not entered.
      auto child = fs.open(directory.get(), entry.name, kDirectoryFlags | O_NOFOLLOW);
      if (!child) return fail(ToolErrc::read_dir, halyn_core::to_utf8_lossy(path), child.error().message);
      directory.reset();
      HALYN_TRY(walk_directory(fs, std::move(*child), path, visitor));
    }
    path.resize(length);
  }
  return {};
}

}  // namespace

ToolResult<void> walk_files(halyn_core::FileSystem& fs, const std::string& root,
                            const std::function<void(const WalkedFile&)>& visitor) {
  // O_PATH opens without reading, so a FIFO or device named as root never blocks.
  if (auto fd = fs.open(kWorkingDirectory, root, O_PATH | O_CLOEXEC)) {
    if (auto st = fs.stat(fd->get()); st && S_ISREG(st->st_mode)) {
      visitor(WalkedFile{root, kWorkingDirectory, root});
      return {};
    }
  }
  auto directory = fs.open(kWorkingDirectory, root, kDirectoryFlags);
  if (!directory) return fail(ToolErrc::read_dir, halyn_core::to_utf8_lossy(root), directory.error().message);
  std::string path = root;
  return walk_directory(fs, std::move(*directory), path, visitor);
}

namespace detail {

ToolAnswer list_dir(Substrate& substrate, const Json& parameters) {
  std::string path = text_or(parameters, "path", ".");
  if (substrate.is_local()) co_return list_local(local_of(substrate), path);

  HALYN_CO_ASSIGN_OR_RETURN(
      CommandOutput output,
      co_await substrate.run_command("ls -1Ap " + shell_quoted(command_path(path)), kCommandTimeoutSecs));
  std::string base = path;
  while (base.ends_with('/')) base.pop_back();
  Json entries = Json::array();
  for_each_line(output.stdout_text, [&](std::string_view line) {
    std::string_view name = line;
    while (name.ends_with('/')) name.remove_suffix(1);
    if (line.empty() || should_skip_name(name)) return true;
    Json entry = Json::object();
    entry["is_dir"] = line.ends_with('/');
    entry["name"] = std::string(name);
    entry["path"] = base + "/" + std::string(name);
    entry["size_bytes"] = nullptr;
    entries.push_back(std::move(entry));
    return true;
  });
  Json result = Json::object();
  result["entries"] = std::move(entries);
  result["path"] = path;
  co_return result;
}

ToolAnswer find_files(Substrate& substrate, const Json& parameters) {
  HALYN_CO_ASSIGN_OR_RETURN(std::string pattern, required_text(parameters, "pattern"));
  std::string path = text_or(parameters, "path", ".");
  std::uint64_t max_results = count_parameter(parameters, "max_results").value_or(kDefaultFindResults);
  bool full = pattern.find('/') != std::string::npos;
  Json files = Json::array();

  if (substrate.is_local()) {
    const LocalSubstrate& local = local_of(substrate);
    HALYN_CO_ASSIGN_OR_RETURN(std::string root, local.resolve_path(path));
    HALYN_CO_ASSIGN_OR_RETURN(Regex glob, compile_glob(pattern));
    std::string root_text = halyn_core::to_utf8_lossy(root);
    HALYN_CO_TRY(walk_files(local.file_system(), root, [&](const WalkedFile& file) {
      if (files.size() >= max_results || !halyn_core::is_utf8(file.path)) return;
      if (matches(glob, glob_haystack(full, file.path, root_text))) files.push_back(file.path);
    }));
    bool truncated = max_results <= files.size();
    co_return listing_result(std::move(files), "files", truncated);
  }

  HALYN_CO_ASSIGN_OR_RETURN(
      CommandOutput output,
      co_await substrate.run_command("find " + shell_quoted(command_path(path)) + " -type f", kCommandTimeoutSecs));
  HALYN_CO_ASSIGN_OR_RETURN(Regex glob, compile_glob(pattern));
  bool truncated = false;
  for_each_line(output.stdout_text, [&](std::string_view line) {
    line = output_path(line, path);
    if (line.empty()) return true;
    std::size_t slash = line.find_last_of("/\\");
    if (should_skip_name(slash == std::string_view::npos ? line : line.substr(slash + 1))) return true;
    if (!matches(glob, glob_haystack(full, line, path))) return true;
    if (files.size() >= max_results) {
      truncated = true;
      return false;
    }
    files.push_back(std::string(line));
    return true;
  });
  co_return listing_result(std::move(files), "files", truncated);
}

ToolAnswer grep_files(Substrate& substrate, const Json& parameters) {
  HALYN_CO_ASSIGN_OR_RETURN(std::string pattern, required_text(parameters, "pattern"));
  std::string path = text_or(parameters, "path", ".");
  std::uint64_t max_results = count_parameter(parameters, "max_results").value_or(kDefaultGrepResults);
  Json found = Json::array();

  if (substrate.is_local()) {
    const LocalSubstrate& local = local_of(substrate);
    HALYN_CO_ASSIGN_OR_RETURN(std::string root, local.resolve_path(path));
    auto regex = Regex::compile(pattern, halyn_core::RegexUse::many_searches);
    if (!regex) co_return fail(ToolErrc::invalid_regex, regex.error().message);
    halyn_core::FileSystem& fs = local.file_system();
    std::string buffer;
    HALYN_CO_TRY(walk_files(fs, root, [&](const WalkedFile& file) {
      if (found.size() >= max_results || !is_text_file(file.name)) return;
      std::optional<std::string_view> text = read_small_file(fs, file.directory, file.name, buffer);
      if (!text || !halyn_core::is_utf8(*text)) return;
      std::optional<std::string> file_text;
      std::uint64_t number = 0;
      for_each_line(*text, [&](std::string_view line) {
        ++number;
        if (matches(*regex, line)) {
          if (!file_text) file_text = halyn_core::to_utf8_lossy(file.path);
          found.push_back(match_json(*file_text, number, line));
        }
        return found.size() < max_results;
      });
    }));
    bool truncated = max_results <= found.size();
    co_return listing_result(std::move(found), "matches", truncated);
  }

  HALYN_CO_ASSIGN_OR_RETURN(CommandOutput output,
                            co_await substrate.run_command("grep -rnE -e " + shell_quoted(pattern) + " " +
                                                               shell_quoted(command_path(path)),
                                                           kCommandTimeoutSecs));
  for_each_line(output.stdout_text, [&](std::string_view line) {
    if (found.size() >= max_results) return false;
    line = output_path(line, path);
    std::size_t first = line.find(':');
    if (first == std::string_view::npos) return true;
    std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) return true;
    auto number = decimal(line.substr(first + 1, second - first - 1));
    if (!number) return true;
    found.push_back(match_json(std::string(line.substr(0, first)), *number, line.substr(second + 1)));
    return true;
  });
  bool truncated = max_results <= found.size();
  co_return listing_result(std::move(found), "matches", truncated);
}

}  // namespace detail
}  // namespace halyn_engine::agent_basics
