// The model catalogue and local model store on HalynRuntime: one table row
// each, and pull_model, which picks the path out of the daemon's receipt.
#include <string>

#include "halyn/ffi_common/models.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;

const auto kPullModel = method("HalynRuntime.pull_model", arg<std::string>("name"));

pybind11::str pull_model(HalynRuntime& self, std::string name) {
  return to_py_str(call_bridge(bridge::models::pull_model(self.client, std::move(name))));
}

}  // namespace

void bind_model_methods(RuntimeClass& cls) {
  bind_method_table(cls, bridge::models::kMethods);
  def_method(cls, kPullModel,
             "Download the model `name` into the local store. A host-management call: it needs the local "
             "host token and a daemon on this machine. Returns the path the daemon reports for the pulled "
             "model, or its whole receipt as JSON text when it reports none.",
             pull_model);
}

}  // namespace halyn_ffi_python
