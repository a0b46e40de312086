// Perception without a browser: node lists written inline become UI maps,
// their summaries and hashes, and recognised text merged in through a fake
// shim.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "halyn/browser/perception/ax_converter.hpp"
#include "halyn/browser/perception/pipeline.hpp"
#include "halyn/browser/perception/signals.hpp"
#include "halyn/browser/perception/ui_map.hpp"
#include "halyn/browser/perception/vision.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "halyn/proto/canonical.hpp"
#include "halyn/vision/shim.h"
#include "halyn/vision/shim_table.hpp"

namespace perception_test {
namespace {

using namespace halyn_browser::perception;
using halyn_browser::A11yNode;

A11yNode node(std::string role, std::optional<std::string> name, double x, double y, double w = 100, double h = 40) {
  A11yNode n;
  n.id = "ax_" + std::to_string(x) + "_" + std::to_string(y);
  n.role = std::move(role);
  n.name = std::move(name);
  n.x = x;
  n.y = y;
  n.width = w;
  n.height = h;
  return n;
}

std::vector<UiElement> convert(const std::vector<A11yNode>& nodes) { return AxConverter(1.0).convert(nodes); }

UiMap map_of(std::vector<UiElement> elements, std::vector<TextBlock> blocks = {}, PageSignals signals = {}) {
  return UiMap("https://example.test/", std::move(elements), std::move(blocks), std::move(signals), Viewport{1.0, 800, 600},
               "");
}

UiElement button(std::optional<std::string> label, std::string id = "el_0") {
  UiElement e;
  e.id = std::move(id);
  e.role = UiRole{UiRoleKind::button, {}};
  e.label = std::move(label);
  e.width = 100;
  e.height = 40;
  return e;
}

TEST(AxConverter, SortsInteractiveFirstThenByPlaceAndNumbers) {
  const auto elements = convert({node("text", "Title", 0, 0), node("button", "C", 0, 300), node("button", "A", 0, 100),
                                 node("button", "B", 50, 100)});
  ASSERT_EQ(elements.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected{{"el_0", "A"}, {"el_1", "B"}, {"el_2", "C"}, {"el_3", "Title"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(elements[i].id, expected[i].first);
    EXPECT_EQ(elements[i].label, expected[i].second);
  }
}

TEST(AxConverter, NaNBoxesLeaveTheOrderToTheNextKeyAndTheTree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto elements = convert({node("button", "second-x", 50, nan), node("button", "first-x", 10, nan),
                                 node("button", "tree-1", nan, 5), node("button", "tree-2", nan, 5)});
  std::vector<std::string> labels;
  for (const auto& e : elements) labels.push_back(*e.label);
  // y NaN equals everything, so x decides between the first two; equal y 5
  // with NaN x keeps the tree order.
  EXPECT_EQ(labels[0], "first-x");
  EXPECT_EQ(labels[1], "second-x");
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 2, labels.end()), (std::vector<std::string>{"tree-1", "tree-2"}));
}

TEST(AxConverter, FiltersAndScoresNodes) {
  struct Case {
    const char* what;
    A11yNode n;
    bool kept;
    UiRoleKind kind = UiRoleKind::other;
    float confidence = 0;
  };
  A11yNode hidden_small = node("button", std::nullopt, 0, 0, 5, 5);
  const Case cases[] = {
      {"named generic", node("generic", "Panel", 5, 5, 10, 10), true, UiRoleKind::container, 0.95f + 0.02f - 0.05f},
      {"nameless generic", node("generic", std::nullopt, 5, 5), false},
      {"half a pixel wide", node("button", "Go", 5, 5, 0.5, 40), false},
      {"one pixel wide", node("button", "Go", 5, 5, 1, 40), true, UiRoleKind::button, 0.95f + 0.02f - 0.1f},
      {"nameless small button at the origin", hidden_small, true, UiRoleKind::button, 0.77f},
      {"RootWebArea is no container", node("RootWebArea", std::nullopt, 5, 5), true, UiRoleKind::other,
       0.9f + 0.02f - 0.05f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto elements = convert({c.n});
    ASSERT_EQ(elements.size(), c.kept ? 1u : 0u);
    if (!c.kept) continue;
    EXPECT_EQ(elements[0].role.kind, c.kind);
    EXPECT_FLOAT_EQ(elements[0].confidence, c.confidence);
    EXPECT_EQ(elements[0].ax_node_id, c.n.id);
  }
  EXPECT_EQ(UiRole::from_ax_role("RootWebArea").to_hash_string(), "other:rootwebarea");
  EXPECT_EQ(UiRole::from_ax_role("PushButton").kind, UiRoleKind::button);
  EXPECT_EQ(UiRole::from_ax_role("").to_hash_string(), "other:");
}

TEST(IconType, ClassifiesGlyphsThenWords) {
  const std::vector<std::pair<std::string, std::optional<IconType>>> cases{
      {"\u00D7", IconType::close},          {"Close dialog", IconType::close},
      {"Exit full screen", IconType::exit_fullscreen}, {"Next page", IconType::forward},
      {"Unmute audio", IconType::unmute},   {"Add to cart", std::nullopt},
      {" + ", IconType::add},               {"   ", std::nullopt},
      {"\u2699\uFE0F", IconType::settings}, {"Search-results", IconType::search},
  };
  for (const auto& [label, icon] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(classify_icon(label), icon);
  }
  // Only buttons, links and menu items carry icons.
  EXPECT_EQ(convert({node("link", "Settings", 5, 5)})[0].icon, IconType::settings);
  EXPECT_EQ(convert({node("heading", "Settings", 5, 5)})[0].icon, std::nullopt);
}

TEST(Summary, OfAnEmptyMapAndItsHash) {
  const UiMap map = map_of({});
  EXPECT_EQ(map.format_summary(), "\n## Visible Text\n\n## Interactive Elements\n");
  EXPECT_EQ(map.content_hash, halyn_proto::canonical::sha256_hex("mo:false,co:false,er:false,lo:false,sc:0.00,ty:none"));
  EXPECT_EQ(map.id.size(), 36u);
  EXPECT_EQ(map.get_element("el_0"), nullptr);
}

TEST(Summary, WritesWarningsLabelsAndStates) {
  PageSignals warnings;
  warnings.modal_dialog = true;
  warnings.loading = true;
  warnings.error = true;
  EXPECT_EQ(map_of({}, {}, warnings).format_summary(),
            "\u26A0 Modal dialog present\n\u23F3 Page loading...\n\n## Visible Text\n\n## Interactive Elements\n");

  const std::string hundred(100, 'a');
  const std::string eighty(80, 'b');
  // 30 two-byte characters, then one more: byte 77 falls inside a character.
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "\u00E9";
  UiElement close = button(std::nullopt, "el_0");
  close.icon = IconType::close;
  UiElement input = button("Name", "el_4");
  input.role = UiRole{UiRoleKind::text_input, {}};
  input.focused = true;
  input.checked = true;
  UiElement unchecked = button("Opt", "el_5");
  unchecked.role = UiRole{UiRoleKind::checkbox, {}};
  unchecked.checked = false;
  const UiMap map = map_of({close, button("Home", "el_1"), button("Home", "el_2"), button("X", "el_3"), input, unchecked,
                            button(hundred, "el_6"), button(eighty, "el_7"), button(accented, "el_8")});
  const std::string expected =
      "\n## Visible Text\n"
      "  (button) Home\n"
      "  (text_input) Name\n"
      "  (checkbox) Opt\n"
      "  (button) " + std::string(77, 'a') + "...\n"
      "  (button) " + eighty + "\n"
      "  (button) " + accented.substr(0, 76) + "...\n"
      "\n## Interactive Elements\n"
      "[el_0] button <icon: close>\n"
      "[el_1] button \"Home\"\n"
      "[el_2] button \"Home\"\n"
      "[el_3] button \"X\"\n"
      "[el_4] text_input \"Name\" focused checked\n"
      "[el_5] checkbox \"Opt\"\n"
      "[el_6] button \"" + std::string(37, 'a') + "...\"\n"
      "[el_7] button \"" + std::string(37, 'b') + "...\"\n"
      "[el_8] button \"" + std::string(accented.substr(0, 74)) + "...\"\n";
  EXPECT_EQ(map.format_summary(), expected);
}

TEST(Summary, DisplayLabelCountsCharacters) {
  EXPECT_EQ(button(std::string(45, 'x')).display_label(40), " \"" + std::string(37, 'x') + "...\"");
  EXPECT_EQ(button(std::string(40, 'x')).display_label(40), " \"" + std::string(40, 'x') + "\"");
  EXPECT_EQ(button("\u00E9\u00E9\u00E9\u00E9").display_label(4), " \"\u00E9\u00E9\u00E9\u00E9\"");
  EXPECT_EQ(button("  ").display_label(40), "");
}

TEST(Summary, ListsFiftyActionableElementsAndCountsTheRest) {
  std::vector<UiElement> elements;
  for (int i = 0; i < 51; ++i) elements.push_back(button(std::nullopt, "el_" + std::to_string(i)));
  UiElement disabled = button("Off", "el_51");
  disabled.enabled = false;
  elements.push_back(disabled);
  const std::string summary = map_of(elements).format_summary();
  EXPECT_NE(summary.find("[el_49] button\n  ... and 1 more interactive elements\n"), std::string::npos);
  EXPECT_EQ(summary.find("[el_50]"), std::string::npos);
  EXPECT_EQ(summary.find("[el_51]"), std::string::npos);
}

TEST(ContentHash, FollowsWhatTheModelCouldSee) {
  const std::vector<A11yNode> nodes{node("button", "Go", 5, 5), node("heading", "Welcome", 5, 100)};
  auto hash_of = [](const std::vector<A11yNode>& n) {
    return UiMap("u", convert(n), extract_ax_text_blocks(n), SignalDetector::detect(n), {}, "").content_hash;
  };
  const UiMap first("u", convert(nodes), extract_ax_text_blocks(nodes), {}, {}, "");
  const UiMap second("other url", convert(nodes), extract_ax_text_blocks(nodes), {}, {1.0, 5, 5}, "title");
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.content_hash, second.content_hash);

  std::vector<A11yNode> relabelled = nodes;
  relabelled[0].name = "Stop";
  std::vector<A11yNode> focused = nodes;
  focused[0].focused = true;
  std::vector<A11yNode> other_text = nodes;
  other_text[1].name = "Goodbye";
  std::vector<A11yNode> alert = nodes;
  alert.push_back(node("alert", std::nullopt, 0, 0, 0, 0));
  for (const auto* changed : {&relabelled, &focused, &other_text, &alert}) EXPECT_NE(hash_of(*changed), hash_of(nodes));
  EXPECT_NE(map_of({button("A", "el_0"), button("B", "el_1")}).content_hash,
            map_of({button("B", "el_0"), button("A", "el_1")}).content_hash);

  UiElement unchecked = button("Opt");
  unchecked.checked = false;
  EXPECT_EQ(map_of({unchecked}).content_hash,
            halyn_proto::canonical::sha256_hex("el_0buttonOpten:true,fo:false,se:false,ch:false,ex:none,ro:false,rq:false"
                                               "mo:false,co:false,er:false,lo:false,sc:0.00,ty:none"));
}

TEST(Signals, FlagsAndTheFirstPageType) {
  const PageSignals signals = SignalDetector::detect(
      {node("button", "Accept all cookies", 0, 0), node("heading", "Sign in to continue", 0, 0),
       node("button", "Checkout", 0, 0), node("ProgressBar", std::nullopt, 0, 0), node("dialog", std::nullopt, 0, 0)});
  EXPECT_TRUE(signals.cookie_banner);
  EXPECT_TRUE(signals.loading);
  EXPECT_TRUE(signals.modal_dialog);
  EXPECT_FALSE(signals.error);
  EXPECT_EQ(signals.page_type, "login");
  EXPECT_TRUE(SignalDetector::detect({node("alert", std::nullopt, 0, 0)}).error);
}

TEST(OcrMerge, LabelsTheSmallestUnlabelledControlOrAddsText) {
  struct Case {
    const char* what;
    std::vector<UiElement> elements;
    std::vector<OcrRegion> regions;
    std::vector<std::optional<std::string>> labels;
    std::vector<std::string> blocks;
  };
  UiElement big = button(std::nullopt, "el_0");
  big.x = 50;
  big.y = 50;
  UiElement small = big;
  small.id = "el_1";
  small.width = 60;
  small.height = 30;
  UiElement labelled = big;
  labelled.label = "Submit";
  const OcrRegion left_80{"Send", 50, 50, 80, 40, 0.5f};
  const OcrRegion inside_small{"Pay", 55, 55, 40, 20, 0.5f};
  const Case cases[] = {
      {"left 80 % of a nameless button", {big}, {left_80}, {"Send"}, {}},
      {"two candidates: the smaller wins", {big, small}, {inside_small}, {std::nullopt, "Pay"}, {}},
      {"over a labelled button, same text", {labelled}, {{"SUBMIT", 50, 50, 80, 40, 0.5f}}, {"Submit"}, {}},
      {"over a labelled button, other text", {labelled}, {left_80}, {"Submit"}, {"Send"}},
      {"two regions differing in case", {}, {{"Total", 0, 0, 10, 10, 1}, {"TOTAL", 0, 20, 10, 10, 1}}, {}, {"Total"}},
      {"half over the button", {big}, {{"Half", 100, 50, 100, 40, 1}}, {std::nullopt}, {"Half"}},
      {"a labelled button takes no second label", {big}, {left_80, {"Again", 50, 50, 80, 40, 1}}, {"Send"}, {"Again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UiElement> elements = c.elements;
    std::vector<TextBlock> blocks;
    merge_ocr_regions(c.regions, elements, blocks);
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(elements[i].label, c.labels[i]);
      const bool relabelled = c.labels[i] != c.elements[i].label;
      EXPECT_EQ(elements[i].source.kind == ElementSource::Kind::fused, relabelled);
      if (relabelled) {
        EXPECT_FLOAT_EQ(elements[i].confidence, 0.98f);
        EXPECT_EQ(elements[i].source, ElementSource::fused_of({ElementSource{ElementSource::Kind::accessibility, {}},
                                                              ElementSource{ElementSource::Kind::ocr, {}}}));
      }
    }
    std::vector<std::string> texts;
    for (const auto& b : blocks) {
      texts.push_back(b.text);
      EXPECT_EQ(b.source, TextSource::ocr);
    }
    EXPECT_EQ(texts, c.blocks);
  }
}

// The fake recogniser of the OCR cases: its answer and the files it saw.
struct FakeShim {
  int status = HALYN_VISION_OK;
  std::string answer = "[]";
  std::string error;
  int calls = 0;
  std::string path;
  std::string config;
  bool file_existed = false;
  mode_t mode = 0;
  std::string content;
};
FakeShim fake;

char* copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

constexpr halyn_vision::ShimTable kFakeTable{
    [] { return 1; },
    [](const char* path, const char* config, char** out_json, char** out_error) {
      ++fake.calls;
      fake.path = path;
      fake.config = config;
      struct stat st{};
      fake.file_existed = ::lstat(path, &st) == 0;
      fake.mode = st.st_mode & 07777;
      std::ifstream in(path, std::ios::binary);
      fake.content.assign(std::istreambuf_iterator<char>(in), {});
      if (fake.status == HALYN_VISION_OK) {
        *out_json = copy(fake.answer);
      } else {
        *out_error = copy(fake.error);
      }
      return fake.status;
    },
    [](char* text) { std::free(text); },
};

TEST(RunOcr, WritesAPrivateFileConvertsBoxesAndDeletesIt) {
  halyn_vision::ScopedShim scoped(kFakeTable);
  fake = FakeShim{};
  fake.answer = R"([{"text":" Total ","confidence":0.5,"x":0.1,"y":0.8,"w":0.2,"h":0.1},)"
                R"({"text":"   ","confidence":1,"x":0,"y":0,"w":0.5,"h":0.5},)"
                R"({"text":"flat","confidence":1,"x":0,"y":0,"w":0.5,"h":0}])";
  auto regions = run_ocr_blocking("\x89PNG-bytes", 800, 600, halyn_core::default_file_system());
  ASSERT_TRUE(regions) << regions.error().message;
  ASSERT_EQ(regions->size(), 1u);
  const OcrRegion& r = (*regions)[0];
  EXPECT_EQ(r.text, "Total");
  EXPECT_DOUBLE_EQ(r.x, 80);
  EXPECT_NEAR(r.y, 60, 1e-9);
  EXPECT_DOUBLE_EQ(r.width, 160);
  EXPECT_NEAR(r.height, 60, 1e-9);
  EXPECT_FLOAT_EQ(r.confidence, 0.5f);
  EXPECT_TRUE(fake.file_existed);
  EXPECT_EQ(fake.mode, 0600);
  EXPECT_EQ(fake.content, "\x89PNG-bytes");
  EXPECT_EQ(fake.config, R"({"fast_path":true,"languages":[],"language_correction":true,"minimum_text_height":0.0})");
  const std::filesystem::path seen(fake.path);
  EXPECT_EQ(seen.parent_path(), halyn_core::temporary_directory());
  const std::string name = seen.filename().string();
  EXPECT_EQ(name.size(), 4u + 6u + 4u);
  EXPECT_TRUE(name.starts_with(".tmp") && name.ends_with(".png")) << name;
  EXPECT_FALSE(std::filesystem::exists(seen));

  fake = FakeShim{.status = HALYN_VISION_FAILED, .error = "cannot decode"};
  auto failed = run_ocr_blocking("x", 800, 600, halyn_core::default_file_system());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "ocr: vision request failed: cannot decode");
  EXPECT_FALSE(std::filesystem::exists(fake.path)) << "deleted on the failing path too";
}

UiMap perceive(std::string screenshot, std::vector<A11yNode> nodes) {
  VisionPerceptionPipeline pipeline(1.0);
  auto map = halyn_core::block_on(pipeline.perceive(std::move(screenshot), std::move(nodes), "u", {1.0, 800, 600}));
  EXPECT_TRUE(map);
  return std::move(*map);
}

TEST(Perceive, RunsOcrOnlyWhenItCanAndNeverFailsForIt) {
  halyn_core::log::ScopedCapture capture;
  const std::vector<A11yNode> page{node("RootWebArea", std::nullopt, 0, 0, 800, 1600), node("button", std::nullopt, 50, 50),
                                   node("heading", "Welcome", 0, 0, 300, 20)};
  // The stub of this platform: no OCR, and nothing said about it.
  UiMap unavailable = perceive("png", page);
  EXPECT_EQ(unavailable.elements[0].label, std::nullopt);
  EXPECT_TRUE(capture.sink().events().empty());

  halyn_vision::ScopedShim scoped(kFakeTable);
  fake = FakeShim{};
  fake.answer = R"([{"text":"Pay","confidence":0.9,"x":0.0625,"y":0.95625,"w":0.1,"h":0.0125}])";
  UiMap merged = perceive("png", page);
  // Scaled to the web area's 800 × 1600: (50, 50, 80, 20), over the button.
  EXPECT_EQ(merged.elements[0].label, "Pay");
  EXPECT_EQ(merged.text_blocks.size(), 1u);
  EXPECT_EQ(merged.content_hash, merged.compute_content_hash());

  fake = FakeShim{};
  perceive("", page);
  EXPECT_EQ(fake.calls, 0) << "an empty screenshot asks for no OCR";
  EXPECT_TRUE(capture.sink().events().empty());

  fake = FakeShim{.status = HALYN_VISION_FAILED, .error = "cannot decode"};
  UiMap without = perceive("png", page);
  EXPECT_EQ(without.elements.size(), 3u);
  auto skipped = capture.sink().find(kVisionTarget, "OCR augmentation skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, halyn_core::log::Level::debug);
  EXPECT_EQ(*skipped[0].field("error"), "ocr: vision request failed: cannot decode");
}

}  // namespace
}  // namespace perception_test
