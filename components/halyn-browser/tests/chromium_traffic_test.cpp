// The exact DevTools traffic of input and of the accessibility capture,
// against the fake browser (tests/support/fake_chromium.py) answering
// scripted results.
#include <gtest/gtest.h>

#include "chromium_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace chromium_traffic_test {

using namespace chromium_fixtures;
using halyn_browser::Modifier;
using halyn_testing::ScopedEnv;

Backend launch_fake(const Json& config) {
  ScopedEnv env("HALYN_FAKE_CHROMIUM", halyn_core::json::write(config));
  return launch({}, {.chrome_executable = fake_chromium()});
}

Json mouse(std::string type, double x, double y) {
  return Json{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
}

void expect_params(const halyn_browser::SentCommand& sent, std::string_view method, const Json& params) {
  EXPECT_EQ(sent.method, method);
  EXPECT_TRUE(halyn_core::json::exactly_equal(sent.params, params))
      << halyn_core::json::write(sent.params) << " vs " << halyn_core::json::write(params);
}

TEST(ChromiumTraffic, KeyPressesCarryModifierBitsAndTextOnKeyDownOnly) {
  Backend backend = launch_fake(Json::object());
  struct Case {
    std::string name;
    std::string key;
    std::vector<Modifier> modifiers;
    Json down;
  };
  const Json enter{{"modifiers", 8}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13},
                   {"nativeVirtualKeyCode", 13}};
  const Json c_key{{"key", "c"}, {"code", "KeyC"}, {"windowsVirtualKeyCode", 67}, {"nativeVirtualKeyCode", 67}};
  auto with = [](Json event, int modifiers) {
    event["modifiers"] = modifiers;
    return event;
  };
  for (const Case& c : std::vector<Case>{
           {"Return with Shift", "Return", {Modifier::shift}, enter},
           {"c with Meta", "c", {Modifier::meta}, with(c_key, 4)},
           {"c with Alt", "c", {Modifier::alt}, with(c_key, 1)},
           {"all four", "c", {Modifier::shift, Modifier::control, Modifier::alt, Modifier::meta}, with(c_key, 15)},
       }) {
    SCOPED_TRACE(c.name);
    const std::size_t before = backend->sent_count();
    ASSERT_TRUE(run(backend->inject_keypress(c.key, c.modifiers)));
    auto sent = backend->sent_commands();
    ASSERT_EQ(sent.size(), before + 2);
    Json down = c.down;
    down["type"] = "keyDown";
    // Text only where no Control or Meta is held.
    if (c.key == "Return") {
      down["text"] = "\r";
      down["unmodifiedText"] = "\r";
    } else if (c.modifiers == std::vector<Modifier>{Modifier::alt}) {
      down["text"] = "c";
      down["unmodifiedText"] = "c";
    }
    Json up = c.down;
    up["type"] = "keyUp";
    expect_params(sent[before], "Input.dispatchKeyEvent", down);
    expect_params(sent[before + 1], "Input.dispatchKeyEvent", up);
    EXPECT_EQ(sent[before].session_id, "S1");
  }
}

TEST(ChromiumTraffic, ScrollIsOneWheelEventAtTheWindowCentre) {
  Backend backend = launch_fake(Json::object());
  const std::size_t before = backend->sent_count();
  ASSERT_TRUE(run(backend->inject_scroll(-300)));
  auto sent = backend->sent_commands();
  ASSERT_EQ(sent.size(), before + 1);
  expect_params(sent.back(), "Input.dispatchMouseEvent",
                Json{{"type", "mouseWheel"}, {"x", 640.0}, {"y", 360.0}, {"deltaX", 0.0}, {"deltaY", -300.0}});
}

TEST(ChromiumTraffic, TextIsTypedOneCharacterAtATime) {
  Backend backend = launch_fake(Json::object());
  for (std::string text : {"", "h\xc3\xa9"}) {
    const std::size_t before = backend->sent_count();
    ASSERT_TRUE(run(backend->inject_text(text)));
    auto sent = backend->sent_commands();
    std::vector<std::string> typed;
    for (std::size_t i = before; i < sent.size(); ++i) typed.push_back(sent[i].params["text"].get<std::string>());
    const std::vector<std::string> expected =
        text.empty() ? std::vector<std::string>{} : std::vector<std::string>{"h", "\xc3\xa9"};
    EXPECT_EQ(typed, expected);
  }
}

TEST(ChromiumTraffic, CaptureNumbersNodesSkipsIgnoredOnesAndReadsBoxes) {
  auto ax = [](std::string role, std::optional<std::string> name) {
    Json value{{"type", "role"}, {"value", role}};
    Json node{{"role", value}, {"ignored", false}};
    if (name) node["name"] = Json{{"type", "computedString"}, {"value", *name}};
    return node;
  };
  Json root = ax("RootWebArea", "Page");
  root["backendDOMNodeId"] = 1;
  root["childIds"] = Json::array({"2", "3"});
  Json ignored{{"ignored", true}, {"backendDOMNodeId", 2}};
  Json button = ax("button", "Go");
  button["backendDOMNodeId"] = 3;
  Backend backend = launch_fake(
      Json{{"replies",
            Json{{"Accessibility.getFullAXTree", Json{{"nodes", Json::array({root, ignored, button})}}},
                 {"DOM.getBoxModel", Json{{"model", Json{{"content", Json::array({10, 20, 110, 20, 110, 70, 10, 70})}}}}},
                 {"Target.getTargetInfo", Json{{"targetInfo", Json{{"url", "http://example.test/"}}}}}}}});
  auto nodes = run(backend->get_accessibility_tree());
  ASSERT_TRUE(nodes) << nodes.error().message;
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].id, "ax_0");
  EXPECT_EQ((*nodes)[0].children, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ((*nodes)[1].id, "ax_2");
  EXPECT_EQ((*nodes)[1].role, "button");
  EXPECT_EQ((*nodes)[1].name, "Go");
  EXPECT_EQ((*nodes)[1].x, 10);
  EXPECT_EQ((*nodes)[1].y, 20);
  EXPECT_EQ((*nodes)[1].width, 100);
  EXPECT_EQ((*nodes)[1].height, 50);
  EXPECT_EQ(backend->get_current_url(), "http://example.test/") << "a capture refreshes the URL cache";

  auto ignored_id = run(backend->click_element("ax_1"));
  ASSERT_FALSE(ignored_id);
  EXPECT_EQ(ignored_id.error().message,
            "Element not found: No cached BackendNodeId for 'ax_1'. Call get_accessibility_tree() first.");
  const std::size_t before = backend->sent_count();
  ASSERT_TRUE(run(backend->click_element("ax_2")));
  auto sent = backend->sent_commands();
  ASSERT_EQ(sent.size(), before + 3);
  expect_params(sent[before], "DOM.getBoxModel", Json{{"backendNodeId", 3}});
  expect_params(sent[before + 1], "Input.dispatchMouseEvent", mouse("mousePressed", 60, 45));
  expect_params(sent[before + 2], "Input.dispatchMouseEvent", mouse("mouseReleased", 60, 45));
}

}  // namespace chromium_traffic_test
