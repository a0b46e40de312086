#include "halyn/ffi_common/vision.hpp"

#include <exception>
#include <utility>

#include "halyn/core/runtime.hpp"
#include "halyn/ffi_common/args_json.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_vision::VisionError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::vision {

namespace {

using Recognized = halyn_core::Result<std::vector<halyn_vision::Observation>, halyn_vision::VisionError>;

}  // namespace

BridgeError wrap_error(std::type_identity<BridgeErrc>, const OcrBridgeError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

halyn_vision::ocr::OcrConfig config_of(const OcrArgs& args) {
  return {args.fast_path, args.languages, args.language_correction, args.minimum_text_height};
}

BridgeOutcome<std::string> ocr(std::string args_json) {
  HALYN_CO_ASSIGN_OR_RETURN(OcrArgs args, read_args<OcrArgs>(args_json));
  if (!halyn_vision::is_available()) {
    HALYN_CO_ASSIGN_OR_RETURN(std::string unavailable, write_result(OcrResponseJson{}));
    co_return unavailable;
  }
  // A recognition that ends by an exception is reported, never rethrown
  // into the binding.
  auto recognized = co_await halyn_core::run_blocking(
      [path = std::move(args.image_path), config = config_of(args)]() -> halyn_core::Result<Recognized, OcrBridgeError> {
        try {
          return halyn_vision::ocr::recognize(path, config);
        } catch (const std::exception& e) {
          return halyn_core::fail(OcrBridgeErrc::task_failed, e.what());
        } catch (...) {
          return halyn_core::fail(OcrBridgeErrc::task_failed, "unknown exception");
        }
      });
  HALYN_CO_TRY(recognized);
  HALYN_CO_TRY(*recognized);
  HALYN_CO_ASSIGN_OR_RETURN(std::string text, write_result(OcrResponseJson{true, std::move(**recognized)}));
  co_return text;
}

}  // namespace halyn_ffi_common::vision
