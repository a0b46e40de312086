// The skill bodies against the test daemon: what each reply decodes to, and
// the two bodies that answer a neutral value instead of failing.
#include <functional>
#include <thread>
#include <vector>

#include "halyn/ffi_common/skills.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace client_test {
namespace skills_test {

namespace fc = halyn_ffi_common;
namespace skills = halyn_ffi_common::skills;

// One line per answer: the value, "none", or "error: " and the message.
std::string shown(const fc::BridgeResult<std::string>& r) { return r ? *r : "error: " + r.error().message; }
std::string shown(const fc::BridgeResult<std::uint64_t>& r) {
  return r ? std::to_string(*r) : "error: " + r.error().message;
}
std::string shown(const fc::BridgeResult<bool>& r) {
  return r ? (*r ? "true" : "false") : "error: " + r.error().message;
}
std::string shown(const fc::BridgeResult<std::optional<std::string>>& r) {
  return r ? r->value_or("none") : "error: " + r.error().message;
}
std::string shown(const fc::BridgeResult<std::vector<std::string>>& r) {
  if (!r) return "error: " + r.error().message;
  std::string out = "[";
  for (const auto& name : *r) out += name + ";";
  return out + "]";
}

class SkillsTest : public ClientTest {
 protected:
  SkillsTest() : client_(client_for(daemon_)) {}

  std::string answer(const std::string& method, const Json& reply, const std::function<std::string()>& call) {
    daemon_.script({{method, reply}});
    return call();
  }

  TestDaemon daemon_;
  std::shared_ptr<DaemonClient> client_;
};

Json result(Json value) { return {{"result", std::move(value)}}; }

TEST_F(SkillsTest, RepliesDecode) {
  const auto ingest = [&] {
    return shown(run(skills::ingest_skill(client_, {.name = "n", .task_keywords = {"k"}})));
  };
  const auto distilled = [&] {
    return shown(run(skills::ingest_distilled_skills(client_, Json::array())));
  };
  const auto provisional = [&] {
    return shown(run(skills::ingest_provisional_skills(client_, Json::array(), "")));
  };
  const auto exported = [&] { return shown(run(skills::export_skill(client_, "k"))); };
  const auto imported = [&] { return shown(run(skills::import_skill(client_, "m"))); };
  const auto repaired = [&] { return shown(run(skills::repair_skill(client_, "s"))); };
  const auto domains = [&] { return shown(run(skills::domains_needing_evolution(client_, std::nullopt))); };
  const auto found = [&] { return shown(run(skills::find_skill(client_, {.persona = "p"}))); };
  const Json huge = Json(std::uint64_t{1} << 40);
  struct Case {
    std::string method;
    Json reply;
    std::function<std::string()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"skill.ingest", result(7), ingest, "7"},
      {"skill.ingest", result(huge), ingest, "1099511627776"},
      {"skill.ingest", result("7"), ingest, "error: ingest_skill returned non-numeric: \"7\""},
      {"skill.ingest", result(-1), ingest, "error: ingest_skill returned non-numeric: -1"},
      {"skill.ingest", result(7.0), ingest, "error: ingest_skill returned non-numeric: 7.0"},
      {"skills.ingest_distilled", result({{"ingested", huge}}), distilled, "1099511627776"},
      {"skills.ingest_distilled", result(3), distilled, "error: ingest_distilled returned unexpected shape: 3"},
      {"skills.ingest_provisional", result({{"ingested", 1.5}}), provisional,
       "error: ingest_provisional returned unexpected shape: {\"ingested\":1.5}"},
      {"skill.export", result(nullptr), exported, "none"},
      {"skill.export", result("md"), exported, "md"},
      {"skill.export", result(Json::array()), exported, "error: skill.export returned unexpected shape: []"},
      {"skill.import", result({{"imported", true}}), imported, "true"},
      {"skill.import", result(true), imported, "error: skill.import response missing boolean imported: true"},
      {"skill.repair", result({{"code", "x"}}), repaired, "x"},
      {"skill.repair", result({{"code", 1}}), repaired, "none"},
      {"skill.repair", {{"error", {{"code", -32000}, {"message", "gone"}}}}, repaired, "error: -32000 gone"},
      {"skills.domains_needing_evolution", result({"a", "b"}), domains, "[a;b;]"},
      {"skills.domains_needing_evolution", result({"a", 1}), domains, "[]"},
      {"skills.domains_needing_evolution", {{"error", {{"code", -32000}, {"message", "x"}}}}, domains, "[]"},
      {"skill.find", {{"error", {{"code", -32000}, {"message", "x"}}}}, found, "null"},
      {"skill.find", result({{"b", 1}, {"a", 2}}), found, R"({"a":2,"b":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer(c.method, c.reply, c.call), c.expected) << c.method << " " << c.reply.dump();
  }
}

TEST_F(SkillsTest, UnreadableSkillsAreReportedUnsent) {
  daemon_.script({{"skills.ingest_distilled", result({{"ingested", 1}})}});
  ASSERT_TRUE(run(client_->connect()));
  const std::size_t before = daemon_.received_texts(std::nullopt, 0, 0ms).size();
  auto skills_text = fc::read_json_argument("[", fc::CallErrc::invalid_skills_json);
  auto answer = run(skills::ingest_distilled_skills(client_, std::move(skills_text)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, fc::BridgeErrc::runtime_error);
  EXPECT_TRUE(answer.error().message.starts_with("invalid skills JSON: ")) << answer.error().message;
  EXPECT_EQ(daemon_.received_texts(std::nullopt, 0, 0ms).size(), before);
}

// Several threads in the bodies at once, on one client: each gets its own
// reply (the daemon echoes the params, which differ per thread).
TEST_F(SkillsTest, ConcurrentBodiesShareOneClient) {
  daemon_.script({{"skill.find", {{"echo", true}}}, {"skill.export", {{"echo", true}}}});
  constexpr int kThreads = 8;
  std::vector<std::string> found(kThreads);
  std::vector<std::string> failed(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        found[i] = shown(run(skills::find_skill(client_, {.task = std::to_string(i)})));
        failed[i] = shown(run(skills::export_skill(client_, std::to_string(i))));
      });
    }
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(found[i], fmt::format(R"({{"persona":"","task":"{}","url":""}})", i));
    EXPECT_EQ(failed[i], fmt::format(R"(error: skill.export returned unexpected shape: {{"key":"{}"}})", i));
  }
}

}  // namespace skills_test
}  // namespace client_test
