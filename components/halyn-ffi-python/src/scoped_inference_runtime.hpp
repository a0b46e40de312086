// The Python class ScopedInferenceRuntime and its factory
// HalynRuntime.with_scoped_consumer.
//
// An auxiliary process launched for a parent agent gets inference through a
// scoped consumer instead of the agent's own identity. The factory checks the
// launcher's issuance receipt against the launcher's expectations and connects
// before it returns, so a receipt the daemon refuses is reported there. The
// class has no constructor: Python cannot make an instance except through the
// factory. Its nine methods are the HalynRuntime methods of the same names,
// with the same arguments, results and errors, run on the scoped client.
//
// Thread-safety: any number of Python threads may call methods of one
// instance at once; their requests share its one connection.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime_class.hpp"

namespace halyn_ffi_python {

// Adds the class ScopedInferenceRuntime to `m`.
void bind_scoped_inference_runtime_class(pybind11::module_& m);

// HalynRuntime.with_scoped_consumer(daemon_url, issuance_receipt_json,
// expected_parent_agent_id, expected_resource_key, expected_work_context_json),
// a static method of HalynRuntime. Raises ValueError for a receipt, URL or
// work context refused before connecting, RuntimeError when the connection,
// authentication or handshake fails.
void bind_scoped_consumer_factory(RuntimeClass& cls);

}  // namespace halyn_ffi_python
