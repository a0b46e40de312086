#include "halyn/registry/managed_agents/agents_file.hpp"

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/registry/managed_agents/checks.hpp"

namespace halyn_registry::managed_agents {

halyn_core::Result<std::vector<AgentSpec>, SupervisorError> load_manifest(const std::filesystem::path& path,
                                                                          halyn_core::FileSystem& fs) {
  {
    auto probe = fs.open(halyn_core::kWorkingDirectory, path, O_PATH | O_CLOEXEC);
    if (!probe) return std::vector<AgentSpec>{};
  }
  HALYN_TRY(repair_private_file(path, fs));
  HALYN_ASSIGN_OR_RETURN(auto fd, halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path,
                                                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  HALYN_ASSIGN_OR_RETURN(const std::string text, halyn_core::read_to_end(fs, fd.get()));
  auto manifest = halyn_core::json::read<Manifest>(text);
  if (!manifest) return halyn_core::fail(SupervisorErrc::json, manifest.error().message);
  return std::move(manifest->agents);
}

halyn_core::Result<void, SupervisorError> write_json_atomic(const std::filesystem::path& path,
                                                            const Manifest& manifest, halyn_core::FileSystem& fs) {
  // "/" and "" have no parent; a bare name's parent is the working directory.
  if (!path.has_relative_path()) return halyn_core::fail(SupervisorErrc::io, "manifest path has no parent");
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  HALYN_TRY(ensure_private_directory(parent, fs));
  const std::string text = halyn_core::json::write_pretty(manifest);
  HALYN_TRY(halyn_core::write_file_atomically(fs, path, text,
                                              halyn_core::AtomicWriteOptions{.permissions = 0600,
                                                                             .exact_permissions = true}));
  return repair_private_file(path, fs);
}

}  // namespace halyn_registry::managed_agents
