// local_notification: a user notification posted on macOS. It takes one JSON
// text, releases the interpreter lock and reads the text inside the work, so
// a malformed argument is a RuntimeError like every other failure.
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/notifications.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

const auto kLocalNotification = function(lock_released, "local_notification", arg<std::string>("args_json"));

}  // namespace

void bind_notification_function(py::module_& m) {
  def_function(m, kLocalNotification,
               "Post a user notification with \"title\", \"body\" and optional \"subtitle\" and \"sound\".",
               halyn_ffi_common::notifications::local_notification);
}

}  // namespace halyn_ffi_python
