// What routing asks of the OpenRouter side of the remote client: whether an
// OpenRouter credential source is in effect, and whether a row is one of the
// maker-managed gateway rows. Routing reads both through this interface so
// that its tests can script them; `process_openrouter_gateway()` answers
// from the remote client's process-wide state.
//
// Thread-safety: both questions may be asked from any thread at once.
#pragma once

#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::adaptive_router {

class OpenRouterGateway {
 public:
  virtual ~OpenRouterGateway() = default;
  virtual bool credential_source_in_effect() const = 0;
  virtual bool is_managed_gateway_row(const schema::ModelSchema& row) const = 0;
};

// The remote client's answers (openrouter::credential_source and
// openrouter::is_managed_gateway_schema); alive for the whole process.
const OpenRouterGateway& process_openrouter_gateway();

}  // namespace halyn_inference::adaptive_router
