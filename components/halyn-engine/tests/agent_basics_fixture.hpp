// A scratch tree, a local substrate and the ledgers of two sessions, with a
// one-line way to run a built-in tool.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "halyn/core/runtime.hpp"
#include "halyn/engine/agent_basics.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_engine::agent_basics {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_file(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

class AgentBasicsTest : public ::testing::Test {
 protected:
  std::shared_ptr<substrate::Substrate> local = std::make_shared<substrate::LocalSubstrate>();
  SessionReadLedgers ledgers;
  std::shared_ptr<ReadLedger> session = ledgers.ledger_for("one");
  std::shared_ptr<ReadLedger> other_session = ledgers.ledger_for("two");
  halyn_testing::ScratchDir scratch;

  std::string at(const std::string& name) const { return (scratch / name).string(); }

  ToolResult<Json> call(const std::string& tool, Json parameters) { return call_as(session, tool, std::move(parameters)); }
  ToolResult<Json> call_as(std::shared_ptr<ReadLedger> ledger, const std::string& tool, Json parameters) {
    return halyn_core::block_on(execute_inner(local, tool, std::move(parameters), std::move(ledger)));
  }
  // The failure text of a call that must fail.
  std::string failure(const std::string& tool, Json parameters) {
    auto result = call(tool, std::move(parameters));
    if (result) return "unexpected success: " + result->dump();
    return result.error().message;
  }
};

}  // namespace halyn_engine::agent_basics
