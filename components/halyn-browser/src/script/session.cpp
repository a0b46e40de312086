#include "halyn/browser/script/session.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_browser::script {

namespace {

namespace asio = boost::asio;
using halyn_core::fail;
using halyn_core::json::Json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The browsers of the session build their perception with this smallest
// element side, in CSS pixels.
constexpr double kMinElementSize = 1.0;

Pairs pairs_of(const StringMap& map) { return Pairs(map.begin(), map.end()); }

std::unexpected<OpError> backend_failure(const BrowserError& e) { return fail(OpErrc::backend, e.message); }

Json step(std::string_view op, std::chrono::steady_clock::duration elapsed,
          const halyn_core::Result<Json, OpError>& outcome) {
  Json object = Json::object();
  object["data"] = outcome ? *outcome : Json(nullptr);
  object["duration_ms"] =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  object["error"] = outcome ? Json(nullptr) : Json(outcome.error().message);
  object["op"] = std::string(op);
  object["status"] = outcome ? "ok" : "error";
  return object;
}

}  // namespace

halyn_core::Result<std::vector<BrowseOp>, ScriptError> expand_session_ref(const std::optional<SessionRef>& session_ref,
                                                                          std::vector<BrowseOp> operations,
                                                                          const SecretReader& read) {
  if (!session_ref) return operations;
  auto stored = read(session_ref->service, session_ref->key);
  if (!stored) return std::unexpected(std::move(stored).error());
  // The entry may hold anything (an API key, say): its faults never quote it.
  auto bundle = halyn_core::json::read<SessionBundle>(stored->reveal(), halyn_core::json::kSecretBearing);
  if (!bundle) return fail(ScriptErrc::invalid_bundle, bundle.error().message);
  std::vector<BrowseOp> expanded;
  expanded.reserve(operations.size() + 1 + bundle->local_storage.size());
  if (!bundle->cookies.empty()) expanded.emplace_back(SetCookies{std::move(bundle->cookies)});
  for (auto& [origin, items] : bundle->local_storage) {
    expanded.emplace_back(SetLocalStorage{origin, std::move(items)});
  }
  for (BrowseOp& op : operations) expanded.push_back(std::move(op));
  return expanded;
}

BrowserSession::BrowserSession(std::shared_ptr<BrowserBackend> backend, std::uint32_t viewport_width,
                               std::uint32_t viewport_height, SecretReader read_secret)
    : backend_(std::move(backend)),
      perception_(kMinElementSize),
      viewport_width_(viewport_width),
      viewport_height_(viewport_height),
      read_secret_(std::move(read_secret)) {}

BrowserSession::~BrowserSession() {
  if (closed_.load()) return;
  // Nobody waits for this shutdown; without a runtime at hand the backend's
  // own teardown stops the browser when the last reference goes.
  if (!halyn_core::driving_runtime()) return;
  asio::co_spawn(
      halyn_core::runtime().executor(),
      [backend = std::move(backend_)]() -> asio::awaitable<void> { co_await backend->shutdown(); }, asio::detached);
}

asio::awaitable<BrowserResult<std::shared_ptr<BrowserSession>>> BrowserSession::launch_with_options(
    LaunchOptions options, SecretReader read_secret, LaunchTuning tuning) {
  const std::uint32_t width = options.width;
  const std::uint32_t height = options.height;
  HALYN_CO_ASSIGN_OR_RETURN(auto backend, co_await launch_with_tuning(std::move(options), std::move(tuning)));
  co_return std::make_shared<BrowserSession>(std::move(backend), width, height, std::move(read_secret));
}

bool BrowserSession::mark_closed() { return !closed_.exchange(true); }

asio::awaitable<halyn_core::Result<std::string, ScriptError>> BrowserSession::run(std::string_view script_json) {
  auto script = halyn_core::json::read<BrowseScript>(script_json);
  if (!script) co_return fail(ScriptErrc::parse_script, script.error().message);
  HALYN_CO_ASSIGN_OR_RETURN(auto operations,
                            expand_session_ref(script->session_ref, std::move(script->operations), read_secret_));
  Json steps = Json::array();
  halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source();
  for (BrowseOp& op : operations) {
    const std::string_view name = op.name();
    const auto started = clock.now();
    auto outcome = co_await run_op(std::move(op));
    steps.push_back(step(name, clock.now() - started, outcome));
    if (!outcome) break;
  }
  Json result = Json::object();
  result["steps"] = std::move(steps);
  co_return halyn_core::json::write(result);
}

asio::awaitable<std::string> BrowserSession::resolve_element(std::string element_id) {
  auto guard = co_await map_lock_.lock();
  if (last_map_) {
    const auto* element = last_map_->get_element(element_id);
    if (element != nullptr && element->ax_node_id) co_return *element->ax_node_id;
  }
  co_return element_id;
}

asio::awaitable<halyn_core::Result<Json, OpError>> BrowserSession::observe(bool ocr) {
  auto nodes = co_await backend_->get_accessibility_tree();
  if (!nodes) co_return backend_failure(nodes.error());
  auto url = backend_->get_current_url();
  if (!url) co_return backend_failure(url.error());
  auto title = co_await backend_->get_page_title();
  std::string screenshot;
  if (ocr) {
    auto shot = co_await backend_->capture_screenshot();
    if (!shot) co_return backend_failure(shot.error());
    screenshot = std::move(*shot);
  }
  const perception::Viewport viewport{1.0, viewport_width_, viewport_height_};
  auto map = co_await perception_.perceive(std::move(screenshot), std::move(*nodes), *url, viewport);
  if (!map) co_return fail(OpErrc::perception, map.error().message);
  Json result = Json::object();
  result["element_count"] = static_cast<std::uint64_t>(map->elements.size());
  result["summary"] = map->format_summary();
  result["title"] = title ? std::move(*title) : std::string();
  result["url"] = std::move(*url);
  auto guard = co_await map_lock_.lock();
  last_map_ = std::move(*map);
  co_return result;
}

asio::awaitable<halyn_core::Result<Json, OpError>> BrowserSession::run_op(BrowseOp op) {
  auto done = [](const BrowserResult<void>& r, Json result) -> halyn_core::Result<Json, OpError> {
    if (!r) return backend_failure(r.error());
    return result;
  };
  if (auto* navigate = std::get_if<Navigate>(&op)) {
    co_return done(co_await backend_->navigate(navigate->url), Json{{"url", navigate->url}});
  }
  if (auto* observe_op = std::get_if<Observe>(&op)) co_return co_await observe(observe_op->ocr);
  if (auto* click = std::get_if<Click>(&op)) {
    std::string resolved = co_await resolve_element(click->element_id);
    co_return done(co_await backend_->click_element(resolved),
                   Json{{"element_id", click->element_id}, {"resolved_to", resolved}});
  }
  if (auto* type = std::get_if<Type>(&op)) {
    std::string resolved = co_await resolve_element(type->element_id);
    co_return done(co_await backend_->type_into_element(resolved, type->text),
                   Json{{"element_id", type->element_id}, {"resolved_to", resolved}});
  }
  if (auto* scroll = std::get_if<Scroll>(&op)) {
    co_return done(co_await backend_->inject_scroll(scroll->delta_y), Json{{"delta_y", scroll->delta_y}});
  }
  if (auto* keypress = std::get_if<Keypress>(&op)) {
    co_return done(co_await backend_->inject_keypress(keypress->key, map_modifiers(keypress->modifiers)),
                   Json{{"key", keypress->key}, {"modifiers", keypress->modifiers}});
  }
  if (auto* wait = std::get_if<Wait>(&op)) {
    auto condition = parse_wait_condition(wait->condition);
    if (!condition) co_return fail(OpErrc::unknown_wait_condition, wait->condition);
    auto held = co_await backend_->wait_until(std::move(*condition), wait->timeout_ms);
    if (!held) co_return backend_failure(held.error());
    co_return Json{{"condition", wait->condition}, {"success", *held}};
  }
  if (auto* cookies = std::get_if<SetCookies>(&op)) {
    const auto count = static_cast<std::uint64_t>(cookies->cookies.size());
    co_return done(co_await backend_->set_cookies(std::move(cookies->cookies)), Json{{"cookies_set", count}});
  }
  if (auto* headers = std::get_if<SetExtraHeaders>(&op)) {
    const auto count = static_cast<std::uint64_t>(headers->headers.size());
    co_return done(co_await backend_->set_extra_headers(pairs_of(headers->headers)), Json{{"headers_set", count}});
  }
  auto& storage = std::get<SetLocalStorage>(op);
  const auto count = static_cast<std::uint64_t>(storage.items.size());
  co_return done(co_await backend_->set_local_storage(storage.origin, pairs_of(storage.items)),
                 Json{{"items_set", count}, {"origin", storage.origin}});
}

}  // namespace halyn_browser::script
