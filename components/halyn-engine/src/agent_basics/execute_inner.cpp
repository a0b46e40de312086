#include "halyn/engine/agent_basics.hpp"

#include "tools.hpp"

namespace halyn_engine::agent_basics {

boost::asio::awaitable<ToolResult<Json>> execute_inner(std::shared_ptr<substrate::Substrate> substrate,
                                                       std::string tool, Json parameters,
                                                       std::shared_ptr<ReadLedger> ledger) {
  if (tool == "read_file") co_return co_await detail::read_file(*substrate, parameters, *ledger);
  if (tool == "write_file") co_return co_await detail::write_file(*substrate, parameters, *ledger);
  if (tool == "edit_file") co_return co_await detail::edit_file(*substrate, parameters, *ledger);
  if (tool == "list_dir") co_return co_await detail::list_dir(*substrate, parameters);
  if (tool == "find_files") co_return co_await detail::find_files(*substrate, parameters);
  if (tool == "grep_files") co_return co_await detail::grep_files(*substrate, parameters);
  if (tool == "calculate") co_return exec_calculate(parameters);
  co_return halyn_core::fail(ToolErrc::not_builtin, tool);
}

}  // namespace halyn_engine::agent_basics
