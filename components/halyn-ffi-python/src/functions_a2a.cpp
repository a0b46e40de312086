// The A2A functions, on `rt`'s own daemon client with the interpreter lock
// released for the request. `start_a2a_server` makes its session-runtime
// check with the lock held, before anything is sent; `a2a_dispatch` reads
// its params with the lock held (a ValueError, nothing sent).
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/a2a.hpp"
#include "machinery/arguments.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace a2a = halyn_ffi_common::a2a;

const auto kStartA2aServer = function(lock_released, "start_a2a_server", arg<RuntimeShare>("rt"),
                                      arg<std::string>("params_json"));
const auto kStopA2aServer = function(lock_released, "stop_a2a_server", arg<RuntimeShare>("rt"));
const auto kA2aServerStatus = function(lock_released, "a2a_server_status", arg<RuntimeShare>("rt"));
const auto kSendA2aMessage = function(lock_released, "send_a2a_message", arg<RuntimeShare>("rt"),
                                      arg<std::string>("params_json"));
const auto kA2aDispatch = function(lock_released, "a2a_dispatch", arg<RuntimeShare>("rt"), arg<std::string>("method"),
                                   arg<std::string>("params_json"));

}  // namespace

void bind_a2a_functions(py::module_& m) {
  def_function(m, kStartA2aServer, kNoDescription, [](RuntimeShare rt, std::string params_json) {
    if (a2a::shares_session_runtime(params_json)) {
      if (!rt->tools.has_handler()) raise_python(PyExc_RuntimeError, a2a::kNeedsToolHandler);
      rt->tools.install(*rt->client);
    }
    return a2a::call(rt->client, "a2a.start", std::move(params_json));
  });
  def_function(m, kStopA2aServer, kNoDescription,
               [](RuntimeShare rt) { return a2a::call(rt->client, "a2a.stop", std::nullopt); });
  def_function(m, kA2aServerStatus, kNoDescription,
               [](RuntimeShare rt) { return a2a::call(rt->client, "a2a.status", std::nullopt); });
  def_function(m, kSendA2aMessage,
               "Send a message to a remote A2A peer through the daemon. The params object holds endpoint and "
               "message, and optionally blocking, ingest_a2ui, route_auth and allow_untrusted_endpoint; it is "
               "passed to the daemon as given. Returns the daemon's answer as JSON.",
               [](RuntimeShare rt, std::string params_json) {
                 return a2a::call(rt->client, "a2a.send", std::move(params_json));
               });
}

void bind_a2a_dispatch_function(py::module_& m) {
  def_function(m, kA2aDispatch, kNoDescription, [](RuntimeShare rt, std::string method, std::string params_json) {
    auto params = halyn_core::json::parse(params_json);
    if (!params) raise_python(PyExc_ValueError, "invalid a2a.dispatch params JSON: " + params.error().message);
    return a2a::dispatch(rt->client, std::move(method), std::move(*params));
  });
}

}  // namespace halyn_ffi_python
