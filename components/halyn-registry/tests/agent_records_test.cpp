#include "halyn/registry/managed_agents/records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/registry/managed_agents/supervisor_error.hpp"

namespace agent_records_test {

using halyn_core::json::read;
using namespace halyn_registry::managed_agents;

constexpr const char* kMinimal = R"({"id":"a","name":"A","command":"/bin/a"})";

TEST(AgentSpec, MinimalSpecificationTakesTheDefaultsAndWritesThemBack) {
  const auto spec = read<AgentSpec>(kMinimal);
  ASSERT_TRUE(spec) << spec.error().message;
  EXPECT_EQ(spec->restart, RestartPolicy::on_failure);
  EXPECT_EQ(spec->max_restarts, 10U);
  EXPECT_EQ(spec->backoff_secs, 5U);
  EXPECT_FALSE(spec->cwd);
  EXPECT_FALSE(spec->method_allowlist);
  EXPECT_EQ(halyn_core::json::write(*spec),
            R"({"id":"a","name":"A","command":"/bin/a","args":[],"cwd":null,"env":{},"restart":"on_failure",)"
            R"("max_restarts":10,"backoff_secs":5,"auto_start":false,"token":"","capabilities":[]})");
}

TEST(AgentSpec, ReadsMembersAndRefusesWhatDoesNotFit) {
  const struct {
    std::string text;
    // Empty: reads; otherwise a part of the reader's fault.
    std::string fault;
  } cases[] = {
      {R"({"id":"a","name":"A","command":"/c","restart":"always"})", ""},
      {R"({"id":"a","name":"A","command":"/c","restart":{"always":null}})", ""},
      {R"({"id":"a","name":"A","command":"/c","restart":"On_Failure"})", "unknown variant `On_Failure`"},
      {R"({"id":"a","name":"A","command":"/c","max_restarts":4294967295})", ""},
      {R"({"id":"a","name":"A","command":"/c","max_restarts":4294967296})", "invalid value"},
      {R"({"id":"a","name":"A","command":"/c","max_restarts":-1})", "invalid value"},
      {R"({"id":"a","name":"A"})", "missing field `command`"},
      {R"({"id":"a","id":"b","name":"A","command":"/c"})", "duplicate field `id`"},
      {R"({"id":"a","name":"A","command":"/c","unknown":1})", ""},
      {R"({"id":1,"name":"A","command":"/c"})", "invalid type"},
      {R"({"work_context":null,"id":"a","name":"A","command":"/c","cwd":null,"method_allowlist":null})", ""},
      {R"([null,"a","A","/c"])", ""},
      {R"([null,"a","A"])", "invalid length"},
      {R"([null,"a","A","/c",[],null,{},"never",1,2,true,"t",null,[]])", ""},
      {R"([null,"a","A","/c",[],null,{},"never",1,2,true,"t",null,[],"extra"])", "trailing characters"},
  };
  for (const auto& c : cases) {
    const auto spec = read<AgentSpec>(c.text);
    if (c.fault.empty()) {
      EXPECT_TRUE(spec) << c.text << ": " << spec.error().message;
    } else {
      ASSERT_FALSE(spec) << c.text;
      EXPECT_NE(spec.error().message.find(c.fault), std::string::npos) << c.text << ": " << spec.error().message;
    }
  }
}

TEST(AgentSpec, ReadsTheSameFromAParsedValueAndRefusesFifteenElements) {
  const auto value = halyn_core::json::parse(kMinimal);
  ASSERT_TRUE(value);
  EXPECT_EQ(halyn_core::json::read_value<AgentSpec>(*value), read<AgentSpec>(kMinimal));
  const auto fifteen = halyn_core::json::parse(R"([null,"a","A","/c",[],null,{},"never",1,2,true,"t",null,[],1])");
  ASSERT_TRUE(fifteen);
  EXPECT_FALSE(halyn_core::json::read_value<AgentSpec>(*fifteen));
}

TEST(AgentSpec, AllowListNullIsAbsentAndEmptyStays) {
  const auto none = read<AgentSpec>(R"({"id":"a","name":"A","command":"/c","method_allowlist":null})");
  const auto empty = read<AgentSpec>(R"({"id":"a","name":"A","command":"/c","method_allowlist":[]})");
  ASSERT_TRUE(none && empty);
  EXPECT_EQ(halyn_core::json::write(*none).find("method_allowlist"), std::string::npos);
  EXPECT_NE(halyn_core::json::write(*empty).find(R"("method_allowlist":[],)"), std::string::npos);
}

TEST(ManagedAgent, NeverRunAgentWritesNullStateAndNoBlockingPid) {
  ManagedAgent agent;
  static_cast<AgentSpec&>(agent) = *read<AgentSpec>(kMinimal);
  agent.env = {{"Z", "1"}, {"A", "2"}};
  EXPECT_EQ(write_managed_agent(agent),
            R"({"id":"a","name":"A","command":"/bin/a","args":[],"cwd":null,"env":{"A":"2","Z":"1"},)"
            R"("restart":"on_failure","max_restarts":10,"backoff_secs":5,"auto_start":false,"token":"",)"
            R"("capabilities":[],"status":"stopped","pid":null,"last_exit_code":null,"restart_count":0,)"
            R"("started_at":null})");
  agent.blocked_by_pid = 42;
  const auto value = managed_agent_value(agent);
  EXPECT_EQ(halyn_core::json::write(value),
            R"({"args":[],"auto_start":false,"backoff_secs":5,"blocked_by_pid":42,"capabilities":[],)"
            R"("command":"/bin/a","cwd":null,"env":{"A":"2","Z":"1"},"id":"a","last_exit_code":null,)"
            R"("max_restarts":10,"name":"A","pid":null,"restart":"on_failure","restart_count":0,)"
            R"("started_at":null,"status":"stopped","token":""})");
}

TEST(AgentRecords, HealthAndLogTailWriteTheirMembersInOrder) {
  EXPECT_EQ(write_health({{"a", "/c", true, std::nullopt}, {"b", "", false, "invalid agent command: x ('')"}}),
            R"j([{"id":"a","command":"/c","ok":true},{"id":"b","command":"","ok":false,)j"
            R"j("reason":"invalid agent command: x ('')"}])j");
  LogTail tail{{"o", "e"}, {"o"}, {"e"}, 1, 1, "/l/a.stdout.log", "/l/a.stderr.log", false};
  EXPECT_EQ(write_log_tail(tail),
            R"({"lines":["o","e"],"stdout":["o"],"stderr":["e"],"stdout_total":1,"stderr_total":1,)"
            R"("stdout_path":"/l/a.stdout.log","stderr_path":"/l/a.stderr.log","more":false})");
}

TEST(AgentStatus, ReadsExactNamesOnly) {
  EXPECT_EQ(read<AgentStatus>(R"("backoff")"), AgentStatus::backoff);
  EXPECT_FALSE(read<AgentStatus>(R"("Running")"));
}

TEST(SupervisorError, TextsQuoteAndFormatWhatTheyCarry) {
  using namespace std::chrono_literals;
  const struct {
    SupervisorError error;
    std::string text;
  } cases[] = {
      {timed_out("a", 30s, AgentStatus::running),
       "timed out after 30s waiting for agent a to reach a target status (last status: Running)"},
      {timed_out("b", 1500ms, AgentStatus::backoff),
       "timed out after 1.5s waiting for agent b to reach a target status (last status: Backoff)"},
      {invalid_id("ab/c"), "invalid agent id (must be non-empty, alphanumeric + `-_.`): \"ab/c\""},
      {invalid_id("a\nb\""), "invalid agent id (must be non-empty, alphanumeric + `-_.`): \"a\\nb\\\"\""},
      {invalid_command("", "command is empty"), "invalid agent command: command is empty ('')"},
      {halyn_core::make_error(SupervisorErrc::not_found, "a"), "agent a not found"},
      {halyn_core::make_error(SupervisorErrc::home_unresolved), "could not resolve home directory"},
      {halyn_core::make_error(SupervisorErrc::invalid, "free text"), "free text"},
      {halyn_core::make_error(SupervisorErrc::already_owned, "/s/agents.json.lock"),
       "another supervisor already owns this manifest (lock file: /s/agents.json.lock). Refusing to spawn "
       "duplicates."},
      {halyn_core::make_error(SupervisorErrc::log_file, "/s/logs/a.stdout.log"),
       "the agent log /s/logs/a.stdout.log is a symbolic link or not a regular file; it is neither followed nor "
       "opened"},
      {halyn_core::make_error(SupervisorErrc::unverified_pid, 42, "/s/run/a.pid", "a", "its start time cannot be read"),
       "cannot tell whether pid 42 (from /s/run/a.pid) is still agent a: its start time cannot be read; nothing was "
       "signalled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message, c.text);
}

}  // namespace agent_records_test
