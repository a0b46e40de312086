#include "halyn/workflow/error.hpp"

namespace halyn_workflow {

WorkflowError wrap_error(std::type_identity<WorkflowErrc>, const halyn_multi::MultiError& e) {
  return halyn_core::make_error(WorkflowErrc::agent_failed, e.message).keep_cause(e);
}

}  // namespace halyn_workflow
