// The generation, routing and classification methods that HalynRuntime and
// ScopedInferenceRuntime share: infer, infer_tracked_with_request,
// infer_tracked, classify and route_model, registered in that order.
//
// Each parameter list is declared once and shown under the receiving class's
// name ("ScopedInferenceRuntime.infer() missing ..."); the same binding runs
// the same body (halyn/ffi_common/runtime_calls.hpp) on the receiver's own
// client, so both classes send identical requests for identical arguments.
// Only the prose of the docstrings is each class's own.
//
// Registration needs the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "halyn/ffi_common/scoped_inference.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {

struct SharedInferenceDocs {
  std::string_view infer;
  std::string_view infer_tracked_with_request;
  std::string_view infer_tracked;
  std::string_view classify;
  std::string_view route_model;
};

void bind_shared_inference_methods(RuntimeClass& cls, const SharedInferenceDocs& docs);
void bind_shared_inference_methods(pybind11::class_<halyn_ffi_common::ScopedInferenceRuntime>& cls,
                                   const SharedInferenceDocs& docs);

}  // namespace halyn_ffi_python
