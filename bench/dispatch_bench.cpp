// The engine's candidate dispatch beside what it is built on, in one run:
//
//   (a) the remote preparation of a 200-message conversation with tools, up
//       to the `ApiRequest` a recording `RemoteExecutor` receives, beside
//       the floor: the handler's `build_messages` and `build_request_body`
//       for the same conversation;
//   (b) one Codex command-line dispatch against tests/support/fake_coding_agent.py
//       answering at once, beside the floor: starting, feeding and reaping
//       that fake through the process layer alone.
//
// Rounds are taken in turns; min, median and p99 of each, and the ratio of
// the medians. Goals: (a) within 1.5x its floor, (b) within 1.2x.
//
//   halyn_dispatch_bench [rounds_a] [rounds_b]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/inference/backend/codex_cli.hpp"
#include "halyn/inference/engine/dispatch_services.hpp"
#include "halyn/inference/engine/inference_engine.hpp"
#include "halyn/inference/protocol/handler.hpp"
#include "engine/engine_services.hpp"

namespace {

using halyn_core::json::Json;
using halyn_inference::CandidateAttempt;
using halyn_inference::CandidateOutput;
using halyn_inference::InferenceError;
using halyn_inference::schema::ModelSchema;
using halyn_inference::schema::ModelSource;
using halyn_inference::tasks::generate::GenerateRequest;
using halyn_inference_types::Message;

// Runs one coroutine to its end on a context of this thread.
template <class T>
T run(boost::asio::awaitable<T> work) {
  static boost::asio::io_context context;
  context.restart();
  std::optional<T> result;
  boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  context.run();
  return std::move(*result);
}

std::vector<Message> conversation() {
  std::vector<Message> out;
  for (int round = 0; out.size() < 200; ++round) {
    const std::string id = fmt::format("call_{}", round);
    out.emplace_back(Message::User{fmt::format("Question {}: the weather in city {} today?", round, round)});
    halyn_inference_types::ToolCall call;
    call.id = id;
    call.name = "get_weather";
    call.arguments.emplace("city", fmt::format("City {}", round));
    out.emplace_back(Message::Assistant{"Let me look that up.", {std::move(call)}});
    out.emplace_back(Message::ToolResult{id, fmt::format(R"({{"city":"City {}","temperature_c":{}}})", round, round % 30),
                                         halyn_inference_types::Provenance::internal, true});
    out.emplace_back(Message::Assistant{fmt::format("It is {} degrees in City {}.", round % 30, round), {}});
  }
  out.resize(200, Message{Message::User{"unused"}});
  return out;
}

std::vector<Json> tools() {
  return {*halyn_core::json::parse(
      R"({"type":"function","function":{"name":"get_weather","description":"Current weather of a city","parameters":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}})")};
}

class CountingExecutor final : public halyn_inference::RemoteExecutor {
 public:
  std::size_t messages = 0;
  boost::asio::awaitable<halyn_core::Result<halyn_inference::protocol::ApiResponse, InferenceError>> execute(
      halyn_inference::remote::PreparedRequest prepared, const ModelSchema&,
      halyn_inference::remote::RetryObserver) override {
    messages += prepared.request.messages.size();
    halyn_inference::protocol::ApiResponse reply;
    reply.text = "ok";
    co_return reply;
  }
};

struct Figures {
  double min = 0, median = 0, p99 = 0;
};

Figures figures_of(std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  const auto at = [&](double q) { return seconds[std::min(seconds.size() - 1, std::size_t(q * seconds.size()))]; };
  return {seconds.front(), at(0.5), at(0.99)};
}

// Each run `rounds` times, one round of each in a rotating order.
std::vector<Figures> interleaved(std::vector<std::function<void()>>& runs, int rounds) {
  for (auto& r : runs) r();
  std::vector<std::vector<double>> seconds(runs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t turn = 0; turn < runs.size(); ++turn) {
      const std::size_t which = (turn + static_cast<std::size_t>(round)) % runs.size();
      const auto start = std::chrono::steady_clock::now();
      runs[which]();
      seconds[which].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<Figures> out;
  for (auto& s : seconds) out.push_back(figures_of(std::move(s)));
  return out;
}

void print(const char* part, const Figures& ours, const Figures& floor, double goal) {
  const double ratio = ours.median / floor.median;
  std::printf("%s ours   min %.3f ms  median %.3f ms  p99 %.3f ms\n", part, ours.min * 1e3, ours.median * 1e3,
              ours.p99 * 1e3);
  std::printf("%s floor  min %.3f ms  median %.3f ms  p99 %.3f ms\n", part, floor.min * 1e3, floor.median * 1e3,
              floor.p99 * 1e3);
  std::printf("%s ratio (median) %.2fx, goal %.1fx: %s\n", part, ratio, goal, ratio <= goal ? "met" : "missed");
}

std::filesystem::path source_dir() {
  const char* from_env = std::getenv("HALYN_SOURCE_DIR");
  return from_env && *from_env ? std::filesystem::path(from_env) : std::filesystem::path(HALYN_SOURCE_DIR);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds_a = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds_b = argc > 2 ? std::atoi(argv[2]) : 30;
  const auto scratch = std::filesystem::temp_directory_path() / fmt::format("halyn-dispatch-bench-{}", ::getpid());
  std::filesystem::create_directories(scratch);

  ModelSchema remote;
  remote.id = "openai/m";
  remote.name = "m";
  remote.provider = "openai";
  remote.context_length = 1'000'000;
  remote.source = ModelSource::RemoteApi{"https://api.example", "KEY", {}, std::nullopt,
                                         halyn_inference::schema::ApiProtocol::open_ai_compat};
  ModelSchema codex;
  codex.id = "codex/m";
  codex.name = "codex-m";
  codex.source = ModelSource::CodexCli{"gpt-5.6-sol"};

  halyn_inference::InferenceConfig config;
  config.models_dir = scratch / "models";
  config.state_dir = scratch / "state";
  auto engine = halyn_inference::InferenceEngineBuilder(config)
                    .registry(std::make_shared<const halyn_inference::registry::UnifiedRegistry>(
                        halyn_inference::registry::UnifiedRegistry(config.models_dir, config.state_dir, {remote, codex})))
                    .build();
  auto executor = std::make_shared<CountingExecutor>();
  engine->services().remote_executor = executor;
  halyn_inference::remote::RemoteBackend::Options options;
  options.key_pool = engine->services().key_pool;
  engine->services().remote_backend = std::make_shared<halyn_inference::remote::RemoteBackend>(std::move(options));

  // (a)
  GenerateRequest chat;
  chat.prompt = "And tomorrow?";
  chat.messages = conversation();
  chat.tools = tools();
  chat.context = "Be brief.";
  const halyn_inference::remote::RetryObserver observer;
  const auto& handler = halyn_inference::protocol::handler_for(halyn_inference::schema::ApiProtocol::open_ai_compat);
  std::size_t sink = 0;
  std::vector<std::function<void()>> part_a = {
      [&] {
        const CandidateAttempt attempt{remote, remote.id, remote.name, chat, "t", 1000, 2000, nullptr, observer};
        auto output = run(engine->services().candidate_dispatch->dispatch(*engine, attempt));
        if (!output) std::fprintf(stderr, "(a) %s\n", output.error().message.c_str()), std::exit(1);
      },
      [&] {
        auto built = handler.build_messages({.conversation = *chat.messages, .prompt = chat.prompt, .system = "Be brief."});
        halyn_inference::protocol::ApiRequest request;
        request.model = "m";
        request.messages = std::move(built->messages);
        request.system = std::move(built->system);
        request.tools = handler.build_tools(*chat.tools);
        request.max_tokens = 4096;
        sink += handler.build_request_body(std::move(request))->size();
      }};
  auto a = interleaved(part_a, rounds_a);
  print("(a)", a[0], a[1], 1.5);

  // (b)
  const auto launcher = scratch / "codex-launcher";
  std::ofstream(launcher) << "#!/usr/bin/env python3\nimport runpy\nrunpy.run_path("
                          << halyn_core::json::write(Json((source_dir() / "tests/support/fake_coding_agent.py").string()))
                          << ", run_name=\"__main__\")\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  const auto answer = scratch / "answer.jsonl";
  std::ofstream(answer) << R"({"type":"turn.started"})" "\n"
                        << R"({"type":"item.completed","item":{"type":"agent_message","text":"done"}})" "\n";
  ::setenv("HALYN_CODEX_BIN", launcher.c_str(), 1);
  ::setenv("FAKE_CODEX_OUTPUT", answer.c_str(), 1);
  GenerateRequest plain;
  plain.prompt = "Say done.";
  plain.context = "A test.";
  std::vector<std::function<void()>> part_b = {
      [&] {
        const CandidateAttempt attempt{codex, codex.id, codex.name, plain, "t", 10, 20, nullptr, observer};
        auto output = run(engine->services().candidate_dispatch->dispatch(*engine, attempt));
        if (!output) std::fprintf(stderr, "(b) %s\n", output.error().message.c_str()), std::exit(1);
      },
      [&] {
        halyn_core::ProcessSpec spec;
        spec.argv = {launcher.string(), "exec", "--json", "-"};
        spec.input = std::string("Context:\nA test.\n\nRequest:\nSay done.");
        auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
        sink += ran ? ran->standard_output.bytes.size() : 0;
      }};
  auto b = interleaved(part_b, rounds_b);
  print("(b)", b[0], b[1], 1.2);
  std::printf("(messages seen %zu, bytes %zu)\n", executor->messages, sink);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
