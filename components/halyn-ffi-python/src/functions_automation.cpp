// The macOS automation functions: AppleScript and JavaScript for Automation,
// Shortcuts and PowerShell (always refused). Each takes one JSON text,
// releases the interpreter lock and reads the text inside the work, so a
// malformed argument is a RuntimeError like every other failure.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/automation.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace automation = halyn_ffi_common::automation;

const auto kRunAppleScript = function(lock_released, "run_applescript", arg<std::string>("args_json"));
const auto kRunPowerShell = function(lock_released, "run_powershell", arg<std::string>("args_json"));
const auto kListShortcuts = function(lock_released, "list_shortcuts", arg<std::string>("args_json"));
const auto kRunShortcut = function(lock_released, "run_shortcut", arg<std::string>("args_json"));

}  // namespace

void bind_automation_functions(py::module_& m) {
  def_function(m, kRunAppleScript,
               "Run an AppleScript (or, with \"language\" \"jxa\" or \"javascript\", JavaScript for "
               "Automation) through osascript with its \"args\" and optional \"timeout_ms\"; returns "
               "{\"stdout\",\"stderr\",\"exit_code\"}.",
               automation::run_applescript);
  def_function(m, kRunPowerShell, "Refused on this platform once its arguments read.", automation::run_powershell);
  def_function(m, kListShortcuts,
               "List the user's Shortcuts (optionally of one \"folder\", \"with_identifiers\") with each one's "
               "tool slug, description and parameter schema.",
               automation::list_shortcuts);
  def_function(m, kRunShortcut,
               "Run one Shortcut by \"name_or_id\" with optional \"input\" text, \"output_type\" and "
               "\"timeout_ms\"; returns {\"stdout\",\"stderr\",\"exit_code\"}.",
               automation::run_shortcut);
}

}  // namespace halyn_ffi_python
