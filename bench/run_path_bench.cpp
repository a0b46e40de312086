// One action through the executor's run path: `process_action_inner` of a
// trivial one-shot tool call (a C++ no-op host executor, no capability set,
// a registered tool with an empty schema, the default policy engine), in
// microseconds per action, with the shares of its parts measured alone: the
// event appends (four per action), the parameters digest, validation and the
// policy check. The per-action target is held by the whole-run benchmark.
#include "bench_timing.hpp"

#include <cstdio>
#include <memory>

#include "executor/run_path.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/engine/runtime.hpp"
#include "halyn/validator/validate_action.hpp"

namespace {

using halyn_core::json::Json;
using halyn_engine::executor::Runtime;

constexpr int kBatch = 1000;

class NoOpExecutor final : public halyn_engine::ToolExecutor {
 public:
  halyn_engine::ToolAnswer<Json> execute(halyn_engine::ToolInvocation) override { co_return Json("ok"); }
};

halyn_ir::Action trivial_action() {
  return halyn_core::json::read<halyn_ir::Action>(R"({"id":"a","type":"tool_call","tool":"noop","parameters":{"n":1}})").value();
}

std::unique_ptr<Runtime> fresh_runtime() {
  auto runtime = std::make_unique<Runtime>(Runtime().with_executor(std::make_shared<NoOpExecutor>()));
  halyn_core::block_on(runtime->register_tool("noop"));
  return runtime;
}

double us_each(const halyn_bench::Timing& timing) { return timing.seconds * 1e6 / (timing.rounds * double(kBatch)); }

}  // namespace

int main() {
  const auto action = trivial_action();

  auto alone = halyn_bench::time_rounds([&] {
    auto runtime = fresh_runtime();
    halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
      for (int i = 0; i < kBatch; ++i) {
        co_await halyn_engine::executor::process_action_inner(*runtime, action, std::nullopt, "p", std::nullopt);
      }
    }());
  });

  // As a run calls it: the action lent, the settings read once.
  auto whole = halyn_bench::time_rounds([&] {
    auto runtime = fresh_runtime();
    halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
      const auto settings = co_await halyn_engine::executor::read_action_settings(*runtime->services());
      const auto lent = std::shared_ptr<const halyn_ir::Action>(std::shared_ptr<void>(), &action);
      for (int i = 0; i < kBatch; ++i) {
        co_await halyn_engine::executor::process_action_inner(*runtime, lent, std::nullopt, "p", std::nullopt,
                                                              settings);
      }
    }());
  });

  auto appends = halyn_bench::time_rounds([&] {
    auto runtime = fresh_runtime();
    halyn_core::block_on([&]() -> boost::asio::awaitable<void> {
      for (int i = 0; i < kBatch; ++i) {
        for (auto kind : {halyn_eventlog::EventKind::action_validated, halyn_eventlog::EventKind::action_executing,
                          halyn_eventlog::EventKind::action_succeeded, halyn_eventlog::EventKind::action_succeeded}) {
          auto log = co_await runtime->services()->event_log->lock();
          log->append(kind, {action.id, "p"}, {{"attempt", 1}, {"tool", "noop"}});
        }
      }
    }());
  });

  volatile std::size_t sink = 0;
  auto digest = halyn_bench::time_rounds([&] {
    for (int i = 0; i < kBatch; ++i) sink = sink + halyn_engine::executor::action_params_digest(action)->size();
  });

  auto runtime = fresh_runtime();
  halyn_validator::ToolRegistry tools = halyn_core::block_on(
      [&]() -> boost::asio::awaitable<halyn_validator::ToolRegistry> { co_return *co_await runtime->services()->tool_schemas->read(); }());
  auto validation = halyn_bench::time_rounds([&] {
    for (int i = 0; i < kBatch; ++i) sink = sink + halyn_validator::validate_action(action, *runtime->services()->state, tools).errors.size();
  });

  halyn_policy::PolicyEngine policy;
  auto policy_check = halyn_bench::time_rounds([&] {
    for (int i = 0; i < kBatch; ++i) sink = sink + policy.check(action, *runtime->services()->state).size();
  });

  const double total = us_each(whole);
  auto share = [&](const char* name, double us) {
    std::printf("  %-22s %8.2f us  %5.1f%%\n", name, us, 100.0 * us / total);
  };
  std::printf("process_action_inner (trivial call) %8.2f us/action\n", total);
  std::printf("  %-22s %8.2f us\n", "called alone", us_each(alone));
  share("event appends (4)", us_each(appends));
  share("parameters digest", us_each(digest));
  share("validation", us_each(validation));
  share("policy check", us_each(policy_check));
  return 0;
}
