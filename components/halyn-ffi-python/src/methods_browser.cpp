// The in-process browser on HalynRuntime: browser_run and browser_close over
// the runtime's own browser slot.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/browser.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {
namespace {

namespace browser = halyn_ffi_common::browser;

const auto kBrowserRun = method("HalynRuntime.browser_run", arg<std::string>("script_json"),
                                opt<std::uint32_t>("width"), opt<std::uint32_t>("height"), opt<bool>("headed"),
                                opt<std::vector<std::string>>("extra_args"));
const auto kBrowserClose = method("HalynRuntime.browser_close");

pybind11::str browser_run(HalynRuntime& self, std::string script_json, std::optional<std::uint32_t> width,
                          std::optional<std::uint32_t> height, std::optional<bool> headed,
                          std::optional<std::vector<std::string>> extra_args) {
  return to_py_str(call_bridge(browser::run_script(self.browser, {.script_json = std::move(script_json),
                                                                  .width = width,
                                                                  .height = height,
                                                                  .headed = headed,
                                                                  .extra_args = std::move(extra_args)})));
}

void browser_close(HalynRuntime& self) { call_bridge(browser::close_session(self.browser)); }

}  // namespace

void bind_browser_methods(RuntimeClass& cls) {
  def_method(cls, kBrowserRun,
             "Run a JSON browser script on this runtime's own Chromium, launched on first use (1280 x 720 and "
             "headless unless given; the options count only for that launch) and kept until browser_close(). "
             "Returns {\"steps\": [...]} as JSON text, one step per operation run; the first failed operation "
             "ends the run as a step with \"status\" \"error\". Raises RuntimeError when Chromium cannot be "
             "launched, the script does not read or its session_ref cannot be expanded.",
             browser_run);
  def_method(cls, kBrowserClose,
             "Shut this runtime's browser down, if one is open. Raises RuntimeError when its shutdown fails; "
             "the session is gone either way.",
             browser_close);
}

}  // namespace halyn_ffi_python
