#include "halyn/inference/adaptive_router/openrouter_gateway.hpp"

#include "halyn/inference/openrouter/credential_source.hpp"
#include "halyn/inference/openrouter/curated.hpp"

namespace halyn_inference::adaptive_router {
namespace {

class ProcessOpenRouterGateway final : public OpenRouterGateway {
 public:
  bool credential_source_in_effect() const override { return openrouter::credential_source().has_value(); }
  bool is_managed_gateway_row(const schema::ModelSchema& row) const override {
    return openrouter::is_managed_gateway_schema(row);
  }
};

}  // namespace

const OpenRouterGateway& process_openrouter_gateway() {
  static const ProcessOpenRouterGateway gateway;
  return gateway;
}

}  // namespace halyn_inference::adaptive_router
