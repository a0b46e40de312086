// Request bodies of the eight provider protocols, from the conversation to
// the bytes on the wire: `build_messages`, `build_request_body` and the
// compact serialisation, for
//
//   (a) a 1,000-message conversation with tool calls (250 rounds of a
//       question, an assistant turn calling a tool, the tool's result and
//       the answer), and
//   (b) one user message carrying a 10 MB base64 image,
//
// beside the floor, a plain loop in the same run: one compact serialisation
// of an equivalent JSON document (the handler's own body, built once
// beforehand) and, for (b), one copy of the media. Times are the min and the
// median of the rounds, taken in turns; the ratio is median over median.
// Peak memory is the resident high-water mark of one round above the
// resident size before it, for (b) also counted in copies of the media (the
// caller's conversation, alive throughout, is not counted).
// Goals: within 2x the floor in time; at most three copies of the media
// alive at the peak.
//
//   halyn_protocol_bodies_bench [rounds] [a|b]     (one part alone, to profile it)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/inference/protocol/handler.hpp"

namespace {

using halyn_core::json::Json;
using halyn_inference::protocol::ApiRequest;
using halyn_inference::protocol::Conversation;
using halyn_inference::protocol::handler_for;
using halyn_inference::protocol::ProtocolHandler;
using halyn_inference::schema::ApiProtocol;
using halyn_inference_types::ContentBlock;
using halyn_inference_types::Message;
using halyn_inference_types::Provenance;

constexpr std::size_t kMediaBytes = 10'000'000;

using halyn_bench::reset_peak;
using halyn_bench::status_kb;

std::vector<Message> long_conversation() {
  std::vector<Message> out;
  out.emplace_back(Message::System{"You are a careful assistant. Answer briefly and use the tools when useful."});
  for (int round = 0; out.size() < 1000; ++round) {
    std::string id = fmt::format("call_{}", round);
    out.emplace_back(Message::User{fmt::format(
        "Question {}: what is the weather in city number {} today, and should I take an umbrella with me?", round,
        round)});
    halyn_inference_types::ToolCall call;
    call.id = id;
    call.name = "get_weather";
    call.arguments.emplace("city", fmt::format("City {}", round));
    call.arguments.emplace("units", "metric");
    out.emplace_back(Message::Assistant{"Let me look that up.", {std::move(call)}});
    out.emplace_back(Message::ToolResult{
        id, fmt::format(R"({{"city":"City {}","temperature_c":{},"conditions":"light rain","wind_kph":12}})", round,
                        round % 30),
        round % 2 ? Provenance::external : Provenance::internal, true});
    if (out.size() < 1000) {
      out.emplace_back(Message::Assistant{
          fmt::format("It is {} degrees with light rain in City {}: take an umbrella.", round % 30, round), {}});
    }
  }
  out.resize(1000, Message{Message::User{"unused"}});
  return out;
}

std::vector<Message> one_image() {
  std::string data(kMediaBytes, 'A');
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = "QUJDRA+/"[i % 8];
  std::vector<Message> out;
  out.emplace_back(Message::UserMultimodal{{ContentBlock{ContentBlock::Text{"What is in this picture?"}},
                                            ContentBlock{ContentBlock::ImageBase64{std::move(data), "image/png"}}}});
  return out;
}

const std::vector<Json>& tools() {
  static const std::vector<Json> declared = {*halyn_core::json::parse(
      R"({"type":"function","function":{"name":"get_weather","description":"Current weather of a city","parameters":{"type":"object","properties":{"city":{"type":"string"},"units":{"type":"string"}},"required":["city"]}}})")};
  return declared;
}

// The whole path of one request, to its bytes.
std::string body_bytes(const ProtocolHandler& handler, const std::vector<Message>& conversation) {
  auto built = handler.build_messages({.conversation = conversation, .system = "Be brief."});
  if (!built) {
    std::fprintf(stderr, "%s: %s\n", std::string(handler.protocol_name()).c_str(), built.error().message.c_str());
    std::exit(1);
  }
  ApiRequest request;
  request.model = "claude-sonnet-4-5";
  request.messages = std::move(built->messages);
  request.system = std::move(built->system);
  request.tools = handler.build_tools(tools());
  request.temperature = 0.2;
  request.max_tokens = 1024;
  return halyn_core::json::write(*handler.build_request_body(std::move(request)));
}

Json body_value(const ProtocolHandler& handler, const std::vector<Message>& conversation) {
  return *halyn_core::json::parse(body_bytes(handler, conversation));
}

struct Row {
  halyn_bench::Spread ours;
  halyn_bench::Spread floor;
  long ours_peak_kb = 0;
  long floor_peak_kb = 0;
};

template <class F>
long peak_kb_of(F&& run) {
  reset_peak();
  const long before = status_kb("VmRSS");
  run();
  return status_kb("VmHWM") - before;
}

Row measure(const ProtocolHandler& handler, const std::vector<Message>& conversation, const std::string* media,
            int rounds) {
  const Json equivalent = body_value(handler, conversation);
  std::size_t sink = 0;
  auto ours = [&] { sink += body_bytes(handler, conversation).size(); };
  auto floor = [&] {
    std::string copy = media ? *media : std::string();
    sink += copy.size() + halyn_core::json::write(equivalent).size();
  };
  std::vector<std::function<void()>> runs = {ours, floor};
  auto spreads = halyn_bench::interleaved_spreads(runs, rounds);
  Row row{spreads[0], spreads[1], peak_kb_of(ours), peak_kb_of(floor)};
  if (sink == 0) std::puts("");
  return row;
}

void print(const char* label, std::string_view protocol, const Row& row, double media_kb) {
  std::string copies;
  if (media_kb > 0) copies = fmt::format(", {:.2f} / {:.2f} media copies", row.ours_peak_kb / media_kb,
                                         row.floor_peak_kb / media_kb);
  std::printf("%s %-17s ours %8.3f / %8.3f ms   floor %8.3f / %8.3f ms   ratio %5.2fx   peak %7ld / %7ld KiB%s\n",
              label, std::string(protocol).c_str(), row.ours.min * 1e3, row.ours.median * 1e3, row.floor.min * 1e3,
              row.floor.median * 1e3, row.ours.median / row.floor.median, row.ours_peak_kb, row.floor_peak_kb,
              copies.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  const std::string_view part = argc > 2 ? argv[2] : "";
  const auto conversation = long_conversation();
  const auto image = one_image();
  const auto& media = std::get<ContentBlock::ImageBase64>(std::get<Message::UserMultimodal>(image[0]).content[1]).data;
  const ApiProtocol protocols[] = {ApiProtocol::open_ai_compat, ApiProtocol::open_router,  ApiProtocol::open_ai_responses,
                                   ApiProtocol::anthropic,      ApiProtocol::google,       ApiProtocol::azure_open_ai,
                                   ApiProtocol::vertex_ai,      ApiProtocol::bedrock};
  std::printf("min / median of %d rounds; peak = resident high-water mark above the start of one round\n", rounds);
  if (part != "b") std::printf("(a) 1,000 messages with tool calls: build_messages + build_request_body + write, floor = write\n");
  for (ApiProtocol protocol : part != "b" ? protocols : std::span<const ApiProtocol>()) {
    const ProtocolHandler& handler = handler_for(protocol);
    print("(a)", handler.protocol_name(), measure(handler, conversation, nullptr, rounds), 0);
  }
  if (part != "a") std::printf("(b) one 10 MB base64 image: the same, floor = write + one copy of the media\n");
  for (ApiProtocol protocol : part != "a" ? protocols : std::span<const ApiProtocol>()) {
    const ProtocolHandler& handler = handler_for(protocol);
    print("(b)", handler.protocol_name(), measure(handler, image, &media, rounds), kMediaBytes / 1024.0);
  }
  std::printf("goals: ratio <= 2.00x; at most 3 copies of the media at the peak\n");
  return 0;
}
