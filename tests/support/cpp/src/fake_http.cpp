#include "halyn/testing/fake_http.hpp"

#include "script_process.hpp"

namespace halyn_testing {

namespace {
using json = halyn_core::json::Json;
constexpr std::string_view kName = "fake HTTP server";
}  // namespace

FakeHttp::FakeHttp() : FakeHttp(FakeHttpOptions{}) {}

FakeHttp::FakeHttp(FakeHttpOptions options) {
  std::string script = options.script.empty()
                           ? (detail::source_dir() / "tests" / "support" / "fake_http.py").string()
                           : options.script;
  std::vector<std::string> args = {python_interpreter(), std::move(script)};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  process_ = std::make_unique<detail::ScriptProcess>(std::move(args), options.start_timeout, kName);
  json ready = json::parse(process_->ready_line());
  http_url_ = ready.at("http").get<std::string>();
  https_url_ = ready.at("https").get<std::string>();
  ca_bundle_ = ready.at("ca").get<std::string>();
  control_url_ = ready.at("control").get<std::string>();
  control_port_ = static_cast<std::uint16_t>(std::stoi(control_url_.substr(control_url_.rfind(':') + 1)));
}

FakeHttp::~FakeHttp() = default;

FakeHttp& FakeHttp::fresh() {
  static FakeHttp server;
  server.reset();
  return server;
}

json FakeHttp::call(std::string_view method, std::string_view target, const json& body) const {
  return detail::control_call(control_port_, method, target, body, kName);
}

json FakeHttp::script(const json& routes, bool replace) const {
  return call("POST", "/script", {{"routes", routes}, {"replace", replace}}).at("routes");
}

json FakeHttp::requests(int min_count, std::chrono::milliseconds timeout) const {
  return call("GET", "/requests?min=" + std::to_string(min_count) + "&timeout_ms=" + std::to_string(timeout.count()))
      .at("requests");
}

void FakeHttp::reset() const { call("POST", "/reset", json::object()); }

}  // namespace halyn_testing
