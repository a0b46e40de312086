#include "halyn/ffi_common/proposal_execution.hpp"

#include <utility>

#include "halyn/engine/runtime.hpp"

namespace halyn_ffi_common {

boost::asio::awaitable<halyn_ir::ProposalResult> execute_proposal(halyn_ir::ActionProposal proposal,
                                                                  std::vector<std::string> tool_names,
                                                                  std::shared_ptr<halyn_engine::ToolExecutor> tools) {
  // Scoped so that the runtime, and with it the last share of `tools` it
  // holds, is gone before the result is answered.
  halyn_ir::ProposalResult result;
  {
    auto runtime = halyn_engine::executor::Runtime().with_executor(std::move(tools));
    for (auto& name : tool_names) co_await runtime.register_tool(std::move(name));
    result = co_await runtime.execute(std::move(proposal));
  }
  co_return result;
}

}  // namespace halyn_ffi_common
