// The bodies of the built-in tools, reached through execute_inner once the
// name has been matched.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "halyn/engine/agent_basics.hpp"

namespace halyn_engine::agent_basics::detail {

using ToolAnswer = boost::asio::awaitable<ToolResult<Json>>;

ToolAnswer read_file(substrate::Substrate& substrate, const Json& parameters, ReadLedger& ledger);
ToolAnswer write_file(substrate::Substrate& substrate, const Json& parameters, ReadLedger& ledger);
ToolAnswer edit_file(substrate::Substrate& substrate, const Json& parameters, ReadLedger& ledger);
ToolAnswer list_dir(substrate::Substrate& substrate, const Json& parameters);
ToolAnswer find_files(substrate::Substrate& substrate, const Json& parameters);
ToolAnswer grep_files(substrate::Substrate& substrate, const Json& parameters);

}  // namespace halyn_engine::agent_basics::detail
