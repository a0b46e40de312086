#include "halyn/inference/hf_cache/hf_cache.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::hf_cache {

namespace {

namespace fs = std::filesystem;

// Present, UTF-8 and not empty.
std::optional<std::string> set_variable(const char* name) {
  auto value = halyn_core::env_text(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> set_variable(std::string_view name) { return set_variable(std::string(name).c_str()); }

std::optional<fs::path> system_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string expand_tilde(std::string_view text, const std::optional<fs::path>& home) {
  if (!text.starts_with('~') || !home) return std::string(text);
  if (text.size() == 1) return home->string();
  if (text[1] != '/') return std::string(text);
  std::size_t rest = 1;
  while (rest < text.size() && (text[rest] == '/' || text[rest] == '\\')) ++rest;
  if (rest == text.size()) return home->string();
  return (*home / fs::path(std::string(text.substr(rest)))).string();
}

std::string expand_variables(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t close = text.find('}', i + 2);
      if (close == std::string_view::npos) {
        out += '$';
        i += 1;
        continue;
      }
      const std::string_view name = text.substr(i + 2, close - i - 2);
      const auto value = name.empty() ? std::nullopt : set_variable(name);
      out += value ? std::string_view(*value) : text.substr(i, close + 1 - i);
      i = close + 1;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && name_char(text[end])) ++end;
    const std::string_view name = text.substr(i + 1, end - i - 1);
    const auto value = name.empty() ? std::nullopt : set_variable(name);
    out += value ? std::string_view(*value) : text.substr(i, end - i);
    i = end;
  }
  return out;
}

std::optional<halyn_core::SecretText> read_token_file(halyn_core::FileSystem& files, const fs::path& path) {
  auto fd = halyn_core::open_regular_file(files, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto content = halyn_core::read_to_end(files, fd->get());
  if (!content) return std::nullopt;
  const halyn_core::SecretText whole(std::move(*content));
  if (!halyn_core::is_utf8(whole.reveal())) return std::nullopt;
  const std::string_view token = halyn_core::trim_whitespace(whole.reveal());
  if (token.empty()) return std::nullopt;
  return halyn_core::SecretText(std::string(token));
}

}  // namespace

std::optional<fs::path> home_dir() {
  std::optional<fs::path> home;
  if (auto value = set_variable("HOME")) {
    home = fs::path(*value);
  } else {
    home = system_home();
  }
  if (!home || !home->is_absolute()) return std::nullopt;
  return home;
}

fs::path expand(std::string_view text, const std::optional<fs::path>& home) {
  if (text.empty()) return {};
  const std::string tilde = halyn_core::to_utf8_lossy(expand_tilde(text, home));
  return fs::path(expand_variables(tilde));
}

fs::path absolute(const fs::path& path) {
  if (path.empty() || path.is_absolute()) return path;
  std::error_code error;
  const fs::path working = fs::current_path(error);
  if (error) return path;
  return (working / path).lexically_normal();
}

fs::path resolve_home(const std::optional<fs::path>& home) {
  if (auto value = set_variable("HF_HOME")) return expand(*value, home);
  if (auto value = set_variable("XDG_CACHE_HOME")) return expand(*value, home) / "huggingface";
  const fs::path base = home ? *home : fs::path(".");
  return expand((base / ".cache" / "huggingface").string(), home);
}

fs::path hub_dir() {
  const auto home = home_dir();
  fs::path dir;
  if (auto value = set_variable("HF_HUB_CACHE")) {
    dir = expand(*value, home);
  } else if (auto legacy = set_variable("HUGGINGFACE_HUB_CACHE")) {
    dir = expand(*legacy, home);
  } else {
    dir = resolve_home(home) / "hub";
  }
  return hf_cache::absolute(dir);
}

fs::path repo_dir_in(const fs::path& hub, std::string_view id) {
  std::string name = "models--";
  for (char c : id) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return hub / name;
}

fs::path repo_dir(std::string_view id) { return repo_dir_in(hub_dir(), id); }

void apply_to(halyn_core::EnvironmentChanges& environment) {
  environment.set.insert_or_assign("HF_HUB_CACHE", hub_dir().string());
}

HubClientConfig api(halyn_core::FileSystem& files) {
  HubClientConfig config;
  config.cache_dir = hub_dir();
  if (auto token = set_variable("HF_TOKEN")) {
    config.token = halyn_core::SecretText(std::move(*token));
  } else {
    const auto home = home_dir();
    const auto path_setting = set_variable("HF_TOKEN_PATH");
    const fs::path file = path_setting ? hf_cache::absolute(expand(*path_setting, home))
                                       : hf_cache::absolute(resolve_home(home)) / "token";
    config.token = read_token_file(files, file);
  }
  config.endpoint = set_variable("HF_ENDPOINT");
  return config;
}

}  // namespace halyn_inference::hf_cache
