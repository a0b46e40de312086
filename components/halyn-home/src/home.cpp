#include "halyn/home/home.hpp"

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"

namespace halyn_home {
namespace {

std::optional<std::string_view> view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

}  // namespace

std::optional<std::filesystem::path> from_env_value(std::optional<std::string_view> value) {
  // Valid UTF-8 that is empty or only white space counts as unset.
  if (!value || (halyn_core::is_utf8(*value) && halyn_core::trim_whitespace(*value).empty())) return std::nullopt;
  return std::filesystem::path(std::string(*value));
}

std::optional<std::filesystem::path> resolve(std::optional<std::string_view> halyn_home,
                                             std::optional<std::string_view> home) {
  if (auto explicit_root = from_env_value(halyn_home)) return explicit_root;
  if (!home) return std::nullopt;
  return std::filesystem::path(std::string(*home)) / kStateDirectoryName;
}

std::optional<std::filesystem::path> override_root() {
  return from_env_value(view(halyn_core::env_value("HALYN_HOME")));
}

std::optional<std::filesystem::path> root() {
  auto home = halyn_core::env_value("HOME");
  if (!home) home = halyn_core::env_value("USERPROFILE");
  return resolve(view(halyn_core::env_value("HALYN_HOME")), view(home));
}

std::filesystem::path root_or_relative() {
  return root().value_or(std::filesystem::path(kStateDirectoryName));
}

}  // namespace halyn_home
