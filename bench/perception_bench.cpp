// Page perception: `perceive` on a generated 2,000-node tree with 1,000
// recognised regions from a fake recogniser (conversion, text blocks,
// signals, the OCR file and merge, summary and hash) beside the floor of
// copying the node list in a plain loop; then one observe on a page of
// about 2,000 nodes of the scripted HTTP server (capture, then perception),
// when Chromium is installed.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/browser/chromium.hpp"
#include "halyn/browser/perception/pipeline.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/vision/shim.h"
#include "halyn/vision/shim_table.hpp"

namespace {

using halyn_browser::A11yNode;
using halyn_core::json::Json;
using namespace halyn_browser::perception;

constexpr int kNodes = 2000;
constexpr int kRegions = 1000;

std::vector<A11yNode> generated_nodes() {
  static const char* const kRoles[] = {"button", "StaticText", "link", "generic", "heading", "textbox", "paragraph",
                                       "checkbox"};
  std::vector<A11yNode> nodes;
  nodes.reserve(kNodes);
  nodes.push_back(A11yNode{"ax_0", "RootWebArea", {}, "Page", std::nullopt, 0, 0, 1280, 8000});
  for (int i = 1; i < kNodes; ++i) {
    A11yNode n;
    n.id = "ax_" + std::to_string(i);
    n.role = kRoles[i % 8];
    // Every third control is unlabelled, so recognised text has targets.
    if (i % 3 != 0) n.name = "Item number " + std::to_string(i);
    n.x = (i % 4) * 300.0;
    n.y = (i / 4) * 16.0;
    n.width = 280;
    n.height = 14;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Recognised regions spread over the page, in the shim's JSON.
std::string recognised_regions() {
  Json observations = Json::array();
  for (int i = 0; i < kRegions; ++i) {
    const double x = (i % 4) * 300.0 / 1280;
    const double top = (i / 4) * 32.0 / 8000;
    observations.push_back(Json{{"text", "Recognised " + std::to_string(i % 700)},
                                {"confidence", 0.9},
                                {"x", x},
                                {"y", 1 - top - 14.0 / 8000},
                                {"w", 200.0 / 1280},
                                {"h", 14.0 / 8000}});
  }
  return halyn_core::json::write(observations);
}

std::string* answer = nullptr;

char* copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

constexpr halyn_vision::ShimTable kFakeRecogniser{
    [] { return 1; },
    [](const char*, const char*, char** out_json, char**) {
      *out_json = copy(*answer);
      return static_cast<int>(HALYN_VISION_OK);
    },
    [](char* text) { std::free(text); },
};

std::string perceive_and_summarise(VisionPerceptionPipeline& pipeline, const std::vector<A11yNode>& nodes,
                                   std::string screenshot) {
  auto map = halyn_core::block_on(pipeline.perceive(std::move(screenshot), nodes, "https://page.test/", {1.0, 1280, 720}));
  return map->format_summary() + map->content_hash;
}

void observe_on_chromium() {
  if (!halyn_core::find_program("chromium")) {
    fmt::print("observe on Chromium: chromium is not installed\n");
    return;
  }
  auto& server = halyn_testing::FakeHttp::fresh();
  std::string page = "<html><head><title>Big</title></head><body>";
  for (int i = 0; i < 667; ++i) page += "<p>Item " + std::to_string(i) + "</p>";
  page += "</body></html>";
  server.script(Json{{"GET /big", Json{{"headers", Json{{"Content-Type", "text/html"}}}, {"body", page}}}});
  auto launched =
      halyn_core::block_on(halyn_browser::launch_with_tuning({}, {.endpoint_timeout = std::chrono::minutes(2)}));
  if (!launched) {
    fmt::print("observe on Chromium: {}\n", launched.error().message);
    return;
  }
  auto backend = std::move(*launched);
  (void)halyn_core::block_on(backend->navigate(server.http_url() + "/big"));
  VisionPerceptionPipeline pipeline(1.0);
  std::size_t captured = 0;
  std::vector<double> captures;
  std::vector<double> perceptions;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto nodes = halyn_core::block_on(backend->get_accessibility_tree());
    const auto captured_at = std::chrono::steady_clock::now();
    if (!nodes) {
      fmt::print("observe on Chromium: {}\n", nodes.error().message);
      return;
    }
    captured = nodes->size();
    (void)perceive_and_summarise(pipeline, *nodes, "");
    const auto end = std::chrono::steady_clock::now();
    captures.push_back(std::chrono::duration<double>(captured_at - start).count());
    perceptions.push_back(std::chrono::duration<double>(end - captured_at).count());
  }
  const auto capture = halyn_bench::spread_of(captures);
  const auto perception = halyn_bench::spread_of(perceptions);
  fmt::print("observe on Chromium ({} nodes): capture min {:.1f} ms, median {:.1f} ms; perception and summary "
             "min {:.2f} ms, median {:.2f} ms\n",
             captured, capture.min * 1e3, capture.median * 1e3, perception.min * 1e3, perception.median * 1e3);
  halyn_core::block_on(backend->shutdown());
}

}  // namespace

int main() {
  const std::vector<A11yNode> nodes = generated_nodes();
  std::string regions = recognised_regions();
  answer = &regions;
  halyn_vision::ScopedShim recogniser(kFakeRecogniser);
  VisionPerceptionPipeline pipeline(1.0);
  std::size_t sink = 0;
  std::vector<std::function<void()>> runs{
      [&] { sink += perceive_and_summarise(pipeline, nodes, "png bytes").size(); },
      [&] { sink += perceive_and_summarise(pipeline, nodes, "").size(); },
      [&] {
        std::vector<A11yNode> copied;
        copied.reserve(nodes.size());
        for (const A11yNode& n : nodes) copied.push_back(n);
        sink += copied.size();
      },
  };
  auto spreads = halyn_bench::interleaved_spreads(runs, 15);
  fmt::print("{} nodes, {} recognised regions\n", kNodes, kRegions);
  fmt::print("{:<34} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "floor", "min",
             "median", "ratio", "");
  halyn_bench::print_peer_row("perceive + summary, with OCR", spreads[0], "copy the node list", spreads[2], 34);
  halyn_bench::print_peer_row("perceive + summary, no OCR", spreads[1], "copy the node list", spreads[2], 34);
  observe_on_chromium();
  return sink == 0 ? 1 : 0;
}
