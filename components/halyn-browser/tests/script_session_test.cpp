// Browser scripts: how they read, how stored bundles expand, and how the
// session interprets them, over a backend that records every call.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "halyn/browser/script/operations.hpp"
#include "halyn/browser/script/session.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/testing/recording_browser_backend.hpp"

namespace script_session_test {
namespace {

namespace asio = boost::asio;
using namespace halyn_browser::script;
using halyn_browser::A11yNode;
using halyn_browser::BrowserErrc;
using halyn_browser::BrowserResult;
using FakeBackend = halyn_testing::RecordingBrowserBackend;
using halyn_core::SecretText;
using halyn_core::json::Json;

// A secret store of fixed entries: missing ones fail with a store's text.
SecretReader store_of(std::map<std::string, std::string> entries) {
  return [entries = std::move(entries)](const std::optional<std::string>& service,
                                        std::string_view key) -> halyn_core::Result<SecretText, ScriptError> {
    auto it = entries.find(std::string(key));
    if (it == entries.end()) {
      return halyn_core::fail(ScriptErrc::session_ref, R"({"code":"not_found","message":"no entry )" +
                                                           std::string(key) + " in " + service.value_or("halyn") +
                                                           R"("})");
    }
    return SecretText(it->second);
  };
}

struct Fixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<BrowserSession> session;
  explicit Fixture(SecretReader reader = store_of({})) {
    session = std::make_shared<BrowserSession>(backend, 800, 600, std::move(reader));
  }
  ~Fixture() { session->mark_closed(); }
  Json run(std::string_view script) {
    auto result = halyn_core::block_on(session->run(script));
    if (!result) return Json(result.error().message);
    return *halyn_core::json::read<Json>(*result);
  }
};

A11yNode button(std::string id, std::optional<std::string> name, double y) {
  A11yNode n;
  n.id = std::move(id);
  n.role = "button";
  n.name = std::move(name);
  n.x = 10;
  n.y = y;
  n.width = 100;
  n.height = 40;
  return n;
}

TEST(BrowseScript, ReadsWithTheReadersTexts) {
  const std::string ops =
      "`navigate`, `observe`, `click`, `type`, `scroll`, `keypress`, `wait`, `set_cookies`, `set_extra_headers`, "
      "`set_local_storage`";
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"operations":[]})", ""},
      {R"({"operations":[{"op":"navigate","url":"u","note":1}],"session_ref":null})", ""},
      {R"({"operations":[{"op":"observe"}]})", ""},
      {R"({"operations":[],"extra":1})", "unknown field `extra`, expected `operations` or `session_ref` at line 1 column 24"},
      {R"({"operations":[{"op":"hover"}]})", "unknown variant `hover`, expected one of " + ops},
      {R"({"operations":[{"op":"scroll","delta_y":2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"operations":[{"op":"wait","condition":"c","timeout_ms":-1}]})", "invalid value: integer `-1`, expected u64"},
      {R"({"operations":[{"op":"navigate","url":"a","url":"b"}]})", "duplicate field `url`"},
      {R"({"operations":[{"op":"click"}]})", "missing field `element_id`"},
      {R"({})", "missing field `operations`"},
      {R"([[]])", "expected struct BrowseScript"},
      {R"({"operations":[5]})", "expected internally tagged enum BrowseOp"},
      {R"({"operations":[{"op":"type","element_id":1}]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, fault] : cases) {
    SCOPED_TRACE(text);
    auto script = halyn_core::json::read<BrowseScript>(text);
    if (fault.empty()) {
      EXPECT_TRUE(script) << script.error().message;
      continue;
    }
    ASSERT_FALSE(script);
    EXPECT_NE(script.error().message.find(fault), std::string::npos) << script.error().message;
  }
  auto defaults = halyn_core::json::read<BrowseScript>(
      R"({"operations":[{"op":"wait","condition":"c"},{"op":"keypress","key":"a"},{"op":"observe"}]})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(std::get<Wait>(defaults->operations[0]).timeout_ms, 30000u);
  EXPECT_TRUE(std::get<Keypress>(defaults->operations[1]).modifiers.empty());
  EXPECT_FALSE(std::get<Observe>(defaults->operations[2]).ocr);
}

TEST(BrowseScript, WaitConditionsAndModifiers) {
  using halyn_browser::WaitCondition;
  EXPECT_TRUE(std::holds_alternative<halyn_browser::PageLoaded>(*parse_wait_condition("page_loaded")));
  EXPECT_TRUE(std::holds_alternative<halyn_browser::UrlChanged>(*parse_wait_condition("url_changed")));
  auto empty_name = parse_wait_condition("element_with_name:");
  ASSERT_TRUE(empty_name);
  EXPECT_EQ(std::get<halyn_browser::ElementWithName>(*empty_name).name, "");
  EXPECT_EQ(std::get<halyn_browser::ElementWithName>(*parse_wait_condition("element_with_name: Go ")).name, " Go ");
  EXPECT_EQ(std::get<halyn_browser::A11yContainsText>(*parse_wait_condition("a11y_contains_text:")).text, "");
  for (const char* none : {"Page_Loaded", " page_loaded", "element_with_name", "loaded", ""}) {
    EXPECT_FALSE(parse_wait_condition(none)) << none;
  }
  using halyn_browser::Modifier;
  EXPECT_EQ(map_modifiers({"Shift", "CMD", "option"}), (std::vector<Modifier>{Modifier::shift, Modifier::meta}));
  EXPECT_EQ(map_modifiers({"ctrl", "Control"}), (std::vector<Modifier>{Modifier::control, Modifier::control}));
  EXPECT_EQ(map_modifiers({"ALT", "meta", "Command", "Hyper"}),
            (std::vector<Modifier>{Modifier::alt, Modifier::meta, Modifier::meta}));
}

TEST(SessionBundles, ExpandIntoLeadingOperations) {
  const std::string two_and_two =
      R"({"cookies":[{"name":"a","value":"1","domain":"d"},{"name":"b","value":"2","domain":"d"}],)"
      R"("headers":{"X-A":"1"},"local_storage":{"https://a.test":{"k":"v"},"https://b.test":{"k":"v","l":"w"}}})";
  const SecretReader read = store_of({{"empty", "{}"},
                                      {"full", two_and_two},
                                      {"word", "abc"},
                                      {"no_domain", R"({"cookies":[{"name":"a","value":"1"}]})"},
                                      {"api_key", R"("sk-live-123")"},
                                      {"key_in_cookie", R"({"cookies":[{"name":"a","value":"1","domain":5,"path":"sk-live-123"}],"headers":{"h":7}})"}});
  struct Case {
    std::string key;
    std::vector<std::string> ops;  // the added operations, then "navigate"
    std::string error;
  };
  const std::string bad = "session_ref value is not a valid SessionBundle: ";
  const Case cases[] = {
      {"empty", {"navigate"}, ""},
      {"full", {"set_cookies", "set_local_storage", "set_local_storage", "navigate"}, ""},
      {"word", {}, bad + "expected value at line 1 column 1"},
      {"no_domain", {}, bad + "missing field `domain` in member `cookies` at line 1 column 36"},
      {"missing", {}, R"(session_ref: {"code":"not_found","message":"no entry missing in halyn"})"},
      {"api_key", {}, bad + "invalid type: string, expected struct SessionBundle at line 1 column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto expanded = expand_session_ref(SessionRef{std::nullopt, c.key}, {Navigate{"u"}}, read);
    if (!c.error.empty()) {
      ASSERT_FALSE(expanded);
      EXPECT_EQ(expanded.error().message, c.error);
      EXPECT_EQ(expanded.error().message.find("sk-live-123"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(expanded) << expanded.error().message;
    std::vector<std::string> names;
    for (const BrowseOp& op : *expanded) names.emplace_back(op.name());
    EXPECT_EQ(names, c.ops);
  }
  auto hidden = expand_session_ref(SessionRef{std::nullopt, "key_in_cookie"}, {}, read);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message.find("sk-live-123"), std::string::npos) << hidden.error().message;
  EXPECT_EQ(expand_session_ref(std::nullopt, {Navigate{"u"}}, read)->size(), 1u);
}

TEST(BrowserSession, StopsAtTheFirstFailedStep) {
  Fixture f;
  f.backend->refuse = {"click"};
  const Json result = f.run(R"({"operations":[{"op":"navigate","url":"https://page.test/"},)"
                            R"({"op":"click","element_id":"el_9"},{"op":"observe"}]})");
  ASSERT_EQ(result["steps"].size(), 2u) << result.dump();
  const Json& first = result["steps"][0];
  EXPECT_EQ(first["status"], "ok");
  EXPECT_EQ(first["data"], (Json{{"url", "https://page.test/"}}));
  EXPECT_TRUE(first["error"].is_null());
  const Json& second = result["steps"][1];
  EXPECT_EQ(second["op"], "click");
  EXPECT_EQ(second["status"], "error");
  EXPECT_TRUE(second["data"].is_null());
  EXPECT_EQ(second["error"], "Element not found: click refused");
  EXPECT_EQ(f.backend->calls, (std::vector<std::string>{"navigate https://page.test/", "click el_9"}));

  // The five keys in their order, compact.
  auto text = halyn_core::block_on(f.session->run(R"({"operations":[{"op":"scroll","delta_y":-5}]})"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"steps":[{"data":{"delta_y":-5},"duration_ms":)")) << *text;
  EXPECT_TRUE(text->ends_with(R"(,"error":null,"op":"scroll","status":"ok"}]})")) << *text;

  EXPECT_TRUE(f.run("{").get<std::string>().starts_with("parse script: "));
}

TEST(BrowserSession, ResolvesElementIdsThroughTheLastMap) {
  Fixture f;
  f.backend->nodes = {button("ax_7", "Go", 100), button("ax_3", "Back", 10)};
  const Json before = f.run(R"({"operations":[{"op":"click","element_id":"el_0"}]})");
  EXPECT_EQ(before["steps"][0]["data"], (Json{{"element_id", "el_0"}, {"resolved_to", "el_0"}}));

  const Json observed = f.run(R"({"operations":[{"op":"observe"},{"op":"click","element_id":"el_0"},)"
                              R"({"op":"type","element_id":"el_1","text":"hi"},{"op":"click","element_id":"el_5"}]})");
  ASSERT_EQ(observed["steps"].size(), 4u) << observed.dump();
  const Json& data = observed["steps"][0]["data"];
  EXPECT_EQ(data["element_count"], 2);
  EXPECT_EQ(data["title"], "Title");
  EXPECT_EQ(data["url"], "https://page.test/");
  EXPECT_NE(data["summary"].get<std::string>().find("[el_0] button \"Back\"\n[el_1] button \"Go\"\n"), std::string::npos);
  EXPECT_EQ(observed["steps"][1]["data"]["resolved_to"], "ax_3");
  EXPECT_EQ(observed["steps"][2]["data"]["resolved_to"], "ax_7");
  EXPECT_EQ(observed["steps"][3]["data"]["resolved_to"], "el_5");

  // A failed observe keeps the map; an unreadable title is "".
  f.backend->refuse = {"get_accessibility_tree"};
  const Json failed = f.run(R"({"operations":[{"op":"observe"},{"op":"click","element_id":"el_0"}]})");
  EXPECT_EQ(failed["steps"].size(), 1u);
  EXPECT_EQ(failed["steps"][0]["error"], "Element not found: get_accessibility_tree refused");
  f.backend->refuse = {"get_page_title"};
  const Json kept = f.run(R"({"operations":[{"op":"click","element_id":"el_0"},{"op":"observe"}]})");
  EXPECT_EQ(kept["steps"][0]["data"]["resolved_to"], "ax_3");
  EXPECT_EQ(kept["steps"][1]["data"]["title"], "");
}

TEST(BrowserSession, RunsEachOperation) {
  Fixture f;
  const Json result = f.run(
      R"({"operations":[{"op":"keypress","key":"a","modifiers":["Shift","Hyper"]},)"
      R"({"op":"wait","condition":"page_loaded","timeout_ms":0},)"
      R"({"op":"set_cookies","cookies":[{"name":"n","value":"v","domain":"d"}]},)"
      R"({"op":"set_extra_headers","headers":{"A":"1","B":"2"}},)"
      R"({"op":"set_local_storage","origin":"https://o.test","items":{"k":"v"}},)"
      R"({"op":"observe","ocr":true},)"
      R"({"op":"wait","condition":"loaded"},{"op":"navigate","url":"never"}]})");
  const Json& steps = result["steps"];
  ASSERT_EQ(steps.size(), 7u) << result.dump();
  EXPECT_EQ(steps[0]["data"], (Json{{"key", "a"}, {"modifiers", {"Shift", "Hyper"}}}));
  EXPECT_EQ(steps[1]["data"], (Json{{"condition", "page_loaded"}, {"success", false}}));
  EXPECT_EQ(steps[1]["status"], "ok");
  EXPECT_EQ(steps[2]["data"], (Json{{"cookies_set", 1}}));
  EXPECT_EQ(steps[3]["data"], (Json{{"headers_set", 2}}));
  EXPECT_EQ(steps[4]["data"], (Json{{"items_set", 1}, {"origin", "https://o.test"}}));
  EXPECT_EQ(steps[6]["error"], "unknown wait condition: loaded");
  EXPECT_EQ(f.backend->calls,
            (std::vector<std::string>{"keypress a 1 modifiers", "wait_until 0", "set_cookies 1", "set_extra_headers 2",
                                      "set_local_storage https://o.test 1", "get_accessibility_tree", "get_page_title",
                                      "capture_screenshot"}));
}

TEST(BrowserSession, SessionReferenceStepsComeFirst) {
  Fixture f(store_of({{"stored", R"({"cookies":[{"name":"a","value":"1","domain":"d"}],"local_storage":{"https://o.test":{"k":"v"}}})"}}));
  const Json result = f.run(R"({"operations":[{"op":"navigate","url":"u"}],"session_ref":{"key":"stored"}})");
  ASSERT_EQ(result["steps"].size(), 3u) << result.dump();
  EXPECT_EQ(result["steps"][0]["data"], (Json{{"cookies_set", 1}}));
  EXPECT_EQ(result["steps"][1]["op"], "set_local_storage");
  EXPECT_EQ(f.run(R"({"operations":[],"session_ref":{"key":"gone","service":"s"}})"),
            R"(session_ref: {"code":"not_found","message":"no entry gone in s"})");
}

TEST(BrowserSession, ReleaseShutsAnUnclosedBrowserDownOnTheRuntime) {
  auto backend = std::make_shared<FakeBackend>();
  // Released from a thread that drives no runtime: the backend's own
  // teardown is left to do the work.
  std::make_shared<BrowserSession>(backend, 1, 1, store_of({})).reset();
  EXPECT_EQ(backend->shutdowns, 0);
  halyn_core::block_on([&]() -> asio::awaitable<void> {
    std::make_shared<BrowserSession>(backend, 1, 1, store_of({})).reset();
    co_return;
  }());
  // The detached shutdown ran on the runtime; wait for it without a clock.
  while (backend.use_count() > 1) std::this_thread::yield();
  EXPECT_EQ(backend->shutdowns, 1);
}

}  // namespace
}  // namespace script_session_test
