// Browser scripts on a real headless Chromium, against pages of the scripted
// HTTP server. Skipped where Chromium is not installed.
#include <gtest/gtest.h>

#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/browser.hpp"
#include "halyn/ffi_common/browser_slot.hpp"
#include "halyn/testing/fake_http.hpp"

namespace browser_chromium_test {
namespace {

using halyn_core::json::Json;
using halyn_ffi_common::BrowserSessionSlot;

// Only a browser that never answers fails on a loaded machine.
constexpr std::chrono::seconds kEndpointLimit{120};

halyn_browser::LaunchTuning patient() {
  halyn_browser::LaunchTuning tuning;
  tuning.endpoint_timeout = kEndpointLimit;
  return tuning;
}

Json html(std::string body) {
  return Json{{"headers", Json{{"Content-Type", "text/html; charset=utf-8"}}}, {"body", std::move(body)}};
}

class ChromiumScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { slot_ = std::make_unique<BrowserSessionSlot>(); }
  static void TearDownTestSuite() {
    if (slot_) (void)halyn_core::block_on(slot_->close());
    slot_.reset();
  }
  void SetUp() override {
    if (!halyn_core::find_program("chromium")) GTEST_SKIP() << "chromium is not installed";
    server_ = &halyn_testing::FakeHttp::fresh();
    server_->script(Json{
        {"GET /form", html("<html><head><title>Form page</title></head><body>"
                           "<h1 id=\"heading\">Before</h1>"
                           "<input id=\"name\" type=\"text\" aria-label=\"Your name\">"
                           "<button onclick=\"document.getElementById('heading').textContent='After'\">"
                           "Submit order</button></body></html>")},
        {"GET /echo", Json{{"echo", true}}},
    });
  }

  BrowserSessionSlot::Session session() {
    auto session = halyn_core::block_on(slot_->get_or_launch(halyn_browser::LaunchOptions{}, patient()));
    if (!session) throw std::runtime_error(session.error().message);
    return *session;
  }
  // The script's result, or the call's error text as a JSON string.
  Json run(const std::string& script) {
    auto result = halyn_core::block_on(session()->run(script));
    if (!result) return Json(result.error().message);
    return *halyn_core::json::read<Json>(*result);
  }
  std::string url(std::string_view path) const { return server_->http_url() + std::string(path); }

  static inline std::unique_ptr<BrowserSessionSlot> slot_;
  halyn_testing::FakeHttp* server_ = nullptr;
};

TEST_F(ChromiumScripts, EmptyAndMalformedScriptsKeepTheBrowser) {
  EXPECT_EQ(run(R"({"operations":[]})"), (Json{{"steps", Json::array()}}));
  const Json malformed = run("{");
  EXPECT_TRUE(malformed.get<std::string>().starts_with("parse script: ")) << malformed;
  EXPECT_EQ(run(R"({"operations":[]})"), (Json{{"steps", Json::array()}}));
}

TEST_F(ChromiumScripts, ObservesThenClicksAndTypesByElementId) {
  const Json first = run(R"({"operations":[{"op":"navigate","url":")" + url("/form") + R"("},{"op":"observe"}]})");
  ASSERT_EQ(first["steps"].size(), 2u) << first;
  const std::string summary = first["steps"][1]["data"]["summary"].get<std::string>();
  EXPECT_EQ(first["steps"][1]["data"]["title"], "Form page");
  // Interactive elements come first: the input above the button.
  ASSERT_NE(summary.find("[el_0] text_input \"Your name\""), std::string::npos) << summary;
  ASSERT_NE(summary.find("[el_1] button \"Submit order\""), std::string::npos) << summary;
  // The ids resolve in a later call.
  const Json second = run(R"({"operations":[{"op":"click","element_id":"el_1"},)"
                          R"({"op":"type","element_id":"el_0","text":"Ada"},)"
                          R"({"op":"wait","condition":"a11y_contains_text:After","timeout_ms":30000},)"
                          R"({"op":"wait","condition":"a11y_contains_text:no such words","timeout_ms":200},)"
                          R"({"op":"observe"}]})");
  ASSERT_EQ(second["steps"].size(), 5u) << second;
  EXPECT_TRUE(second["steps"][0]["data"]["resolved_to"].get<std::string>().starts_with("ax_"));
  EXPECT_EQ(second["steps"][2]["data"]["success"], true);
  EXPECT_EQ(second["steps"][3]["status"], "ok");
  EXPECT_EQ(second["steps"][3]["data"]["success"], false);
  const std::string after = second["steps"][4]["data"]["summary"].get<std::string>();
  EXPECT_NE(after.find("After"), std::string::npos) << after;
  auto nodes = halyn_core::block_on(session()->backend().get_accessibility_tree());
  ASSERT_TRUE(nodes);
  bool typed = false;
  for (const auto& node : *nodes) typed = typed || (node.role == "textbox" && node.value == "Ada");
  EXPECT_TRUE(typed);
}

TEST_F(ChromiumScripts, CookiesReachTheServer) {
  const Json result = run(R"({"operations":[{"op":"navigate","url":")" + url("/form") +
                          R"("},{"op":"set_cookies","cookies":[{"name":"flavour","value":"oat","domain":"127.0.0.1"}]},)"
                          R"({"op":"navigate","url":")" + url("/echo") + R"("}]})");
  ASSERT_EQ(result["steps"].size(), 3u) << result;
  EXPECT_EQ(result["steps"][1]["data"], (Json{{"cookies_set", 1}}));
  bool seen = false;
  for (const Json& request : server_->requests(2)) {
    if (request["path"] != "/echo") continue;
    for (const Json& header : request["headers"]) {
      if (header[1].get<std::string>().find("flavour=oat") != std::string::npos) seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace browser_chromium_test
