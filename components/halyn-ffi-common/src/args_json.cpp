#include "halyn/ffi_common/args_json.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const ArgsJsonError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common
