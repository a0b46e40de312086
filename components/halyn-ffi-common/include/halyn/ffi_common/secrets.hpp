// The secret operations of the Python runtime's `secret_*` methods: the
// secret store by (service, key), with the daemon's own credentials refused,
// failures as machine-readable error objects, and a name index so that what
// was stored here can be listed without reading any value.
//
// An absent service is the default "halyn" (an empty one is a service like
// any other); results echo the service used. Results are `Json` objects,
// written compact with their members in byte order at the Python edge; `get`
// answers that text itself, as a `SecretText`, since it holds the value.
// Failures: the reserved-name refusal (a plain text), or a store failure
// whose text is the compact `json_err` object. Both become the bridge's
// `runtime_error`.
//
// The name index, "secret_index.json" in the state root: {"entries":
// [{"service", "key"}, ...]}, names only, in insertion order, written
// two-space pretty without a final newline. It is private state: replaced
// atomically with mode 0600, read without following a link (a link there
// counts as no index, its target untouched), and every read, change and
// rewrite runs under a process-wide mutex and the exclusive advisory lock
// "secret_index.json.lock" (mode 0600, no link followed), waited for at most
// two seconds, so that processes storing at once keep each other's entries.
// The index is best effort: any failure of it (the lock's time-out included)
// leaves the result of the operation as it was and is rebuilt by later puts.
// This module is the index's one owner; the failures, the store a call runs
// against and the read of one value are secret_access.hpp's.
//
// Thread-safety: every operation may be called from any thread; each blocks
// on the store (a tool run) and the index lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/error_object.hpp"
#include "halyn/core/file_lock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/secret_access.hpp"
#include "halyn/secrets/secret_store.hpp"

namespace halyn_ffi_common::secrets {

inline constexpr std::string_view kIndexFileName = "secret_index.json";
inline constexpr std::string_view kIndexLockFileName = "secret_index.json.lock";
inline constexpr halyn_core::LockWait kIndexLockWait{std::chrono::milliseconds(20), std::chrono::milliseconds(2000)};

struct IndexEntry {
  std::string service;
  std::string key;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

inline const auto& json_record(std::type_identity<IndexEntry>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<IndexEntry> record("IndexEntry", {
      field("service", &IndexEntry::service),
      field("key", &IndexEntry::key),
  });
  return record;
}

// The index file: a missing "entries" is an empty list, unknown members are
// ignored.
struct SecretIndex {
  std::vector<IndexEntry> entries;
};

inline const auto& json_record(std::type_identity<SecretIndex>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<SecretIndex> record("SecretIndex", {
      field("entries", &SecretIndex::entries).or_default(),
  });
  return record;
}

// {"available": bool, "reason"?: text}.
halyn_core::json::Json is_available(const Backends& backends = {});

// The compact text {"key", "service", "value"}.
SecretsResult<halyn_core::SecretText> get(const std::optional<std::string>& service, std::string_view key,
                                          const Backends& backends = {});

// Stores `value`, then adds the name to the index. {"key", "service", "stored": true}.
SecretsResult<halyn_core::json::Json> put(const std::optional<std::string>& service, std::string_view key,
                                          const halyn_core::SecretText& value, const Backends& backends = {});

// The delete operation (an absent secret counts as deleted), then the name
// leaves the index. {"deleted": true, "key", "service"}.
SecretsResult<halyn_core::json::Json> remove(const std::optional<std::string>& service, std::string_view key,
                                             const Backends& backends = {});

// {"exists", "key", "service"}, without reading the value.
SecretsResult<halyn_core::json::Json> status(const std::optional<std::string>& service, std::string_view key,
                                             const Backends& backends = {});

// {"secrets": [{"exists": bool or null, "key", "service"}, ...]}: the index
// sorted by service, then key (bytes), each checked in turn (null when the
// check failed). Never fails.
halyn_core::json::Json list(const Backends& backends = {});

}  // namespace halyn_ffi_common::secrets
