// How a tenant's keys are told apart inside one shared store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halyn_state::detail {

inline constexpr std::string_view kTenantPrefix = "tenant:";

inline bool has_tenant(const std::optional<std::string>& tenant) { return tenant && !tenant->empty(); }

// "tenant:<tenant>:<key>" for a non-empty tenant; the key itself otherwise.
inline std::string tenant_key(const std::optional<std::string>& tenant, std::string key) {
  if (!has_tenant(tenant)) return key;
  std::string scoped;
  scoped.reserve(kTenantPrefix.size() + tenant->size() + 1 + key.size());
  scoped.append(kTenantPrefix).append(*tenant).append(":").append(key);
  return scoped;
}

// A tenant's scope is its prefixed keys; no tenant's scope is every key that
// belongs to no tenant.
class TenantScope {
 public:
  explicit TenantScope(const std::optional<std::string>& tenant)
      : tenant_(has_tenant(tenant)), prefix_(has_tenant(tenant) ? tenant_key(tenant, "") : std::string(kTenantPrefix)) {}

  bool contains(std::string_view key) const { return key.starts_with(prefix_) == tenant_; }

 private:
  bool tenant_;
  std::string prefix_;
};

}  // namespace halyn_state::detail
