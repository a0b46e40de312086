#include "halyn/engine/tool_registry.hpp"

#include <utility>

namespace halyn_engine::executor {

boost::asio::awaitable<std::optional<ToolEntry>> ToolRegistry::get(std::string name) {
  auto entries = co_await entries_.read();
  auto it = entries->find(name);
  if (it == entries->end()) co_return std::nullopt;
  co_return it->second;
}

boost::asio::awaitable<std::optional<halyn_ir::ToolSourceKind>> ToolRegistry::source_kind(std::string_view name) {
  auto entries = co_await entries_.read();
  auto it = entries->find(name);
  if (it == entries->end()) co_return std::nullopt;
  co_return it->second.source.kind;
}

std::optional<std::optional<halyn_ir::ToolSourceKind>> ToolRegistry::try_source_kind(std::string_view name) {
  auto entries = entries_.try_read();
  if (!entries) return std::nullopt;
  std::optional<halyn_ir::ToolSourceKind> kind;
  if (auto it = (*entries)->find(name); it != (*entries)->end()) kind = it->second.source.kind;
  return kind;
}

boost::asio::awaitable<void> ToolRegistry::insert(std::string name, ToolEntry entry) {
  auto entries = co_await entries_.write();
  entries->insert_or_assign(std::move(name), std::move(entry));
}

}  // namespace halyn_engine::executor
