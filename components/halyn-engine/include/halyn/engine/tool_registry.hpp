// The registry of where each tool comes from, consulted to label tool events.
//
// Thread-safety: any number of tasks may use one registry at once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/ir/tool_schema.hpp"

namespace halyn_engine::executor {

// Where a tool comes from; an mcp tool also names its server.
struct ToolSource {
  halyn_ir::ToolSourceKind kind = halyn_ir::ToolSourceKind::user_defined;
  std::string mcp_server;  // for kind mcp only

  static ToolSource mcp(std::string server) { return {halyn_ir::ToolSourceKind::mcp, std::move(server)}; }
  friend bool operator==(const ToolSource&, const ToolSource&) = default;
};

struct ToolEntry {
  halyn_ir::ToolSchema schema;
  std::optional<std::string> note;
  ToolSource source;
};

class ToolRegistry {
 public:
  // A copy of the entry of `name`, if any.
  boost::asio::awaitable<std::optional<ToolEntry>> get(std::string name);
  // The kind of source of `name`'s entry, if any, without copying the entry.
  boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> source_kind(std::string_view name);
  // The same answer when the entries can be read at this instant, none when
  // that would mean waiting: spares a hot path the coroutine.
  std::optional<std::optional<halyn_ir::ToolSourceKind>> try_source_kind(std::string_view name);
  // Stores `entry` under `name`, replacing an earlier one.
  boost::asio::awaitable<void> insert(std::string name, ToolEntry entry);

 private:
  halyn_core::AsyncRwLocked<std::map<std::string, ToolEntry, std::less<>>> entries_;
};

}  // namespace halyn_engine::executor
