#include "halyn/daemon_client/error.hpp"

#include "halyn/daemon_client/host_management.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"

namespace halyn_daemon_client {

LinkError wrap_error(std::type_identity<LinkErrc>, const ConsumerError& e) {
  return halyn_core::make_error(LinkErrc::consumer_refused, e.message).keep_cause(e);
}

LinkError wrap_error(std::type_identity<LinkErrc>, const halyn_core::Error<HostManagementErrc>& e) {
  return halyn_core::make_error(LinkErrc::host_management_refused, e.message).keep_cause(e);
}

}  // namespace halyn_daemon_client
