#include "halyn/testing/script_server.hpp"

#include "script_process.hpp"

namespace halyn_testing {

using json = halyn_core::json::Json;

ScriptServer::ScriptServer(std::string_view script, std::vector<std::string> args,
                           std::chrono::milliseconds start_timeout)
    : name_(script) {
  std::vector<std::string> argv = {python_interpreter(), (detail::source_dir() / "tests" / "support" / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<detail::ScriptProcess>(std::move(argv), start_timeout, name_);
  ready_ = json::parse(process_->ready_line());
}

ScriptServer::~ScriptServer() = default;

json ScriptServer::call(std::string_view method, std::string_view target, const json& body) const {
  const std::string control = ready_.at("control").get<std::string>();
  const auto port = static_cast<std::uint16_t>(std::stoi(control.substr(control.rfind(':') + 1)));
  return detail::control_call(port, method, target, body, name_);
}

}  // namespace halyn_testing
