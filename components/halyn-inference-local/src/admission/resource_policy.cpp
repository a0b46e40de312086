#include "halyn/inference/admission/resource_policy.hpp"

#include <system_error>

#include <fmt/format.h>

namespace halyn_inference::resource_policy {

std::string worker_process_allocation_id(std::string_view model_id) { return fmt::format("worker:{}", model_id); }

std::string normalized_state_root_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  // The part of the path that exists is resolved as the system resolves it
  // (links followed, ".." after a link taken from its target); the rest is
  // normalised lexically.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute;
  resolved = resolved.lexically_normal();
  // "/a/b/" and "/a/b" name one directory.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved.string();
}

}  // namespace halyn_inference::resource_policy
