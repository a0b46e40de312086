// The media and web methods on HalynRuntime: one table row each.
#include "halyn/ffi_common/media_web.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

void bind_media_web_methods(RuntimeClass& cls) { bind_method_table(cls, halyn_ffi_common::media_web::kMethods); }

}  // namespace halyn_ffi_python
