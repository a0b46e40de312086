#include <gtest/gtest.h>

#include "halyn/daemon_client/error.hpp"
#include "halyn/daemon_client/host_management.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"

namespace dc = halyn_daemon_client;
using halyn_proto::DaemonRpcError;
using json = halyn_core::json::Json;

TEST(DaemonCallError, AnAnswerKeepsItsPayloadAndALinkFailureItsKind) {
  DaemonRpcError rpc{-32601, "method not found", json{{"x", 1}}};
  auto answer = dc::DaemonCallError::rpc(rpc);
  EXPECT_EQ(answer.display(), "-32601 method not found");
  EXPECT_EQ(*answer.rpc_error(), rpc);
  EXPECT_EQ(answer.link_error(), nullptr);

  dc::DaemonCallError transport = halyn_core::make_error(dc::LinkErrc::channel_closed, "echo");
  EXPECT_EQ(transport.display(), "rpc channel closed for echo");
  EXPECT_FALSE(transport.is_rpc());
  EXPECT_EQ(transport.rpc_error(), nullptr);
  EXPECT_EQ(transport.link_error()->kind, dc::LinkErrc::channel_closed);
}

TEST(DaemonCallError, RefusalsOfOtherTablesBecomeLinkKindsWithTheirText) {
  struct Case {
    dc::DaemonCallError error;
    dc::LinkErrc kind;
    std::string text;
  };
  const Case cases[] = {
      {halyn_core::make_error(dc::ConsumerErrc::outside_scope, "tools.list"), dc::LinkErrc::consumer_refused,
       "tools.list is outside this consumer's issued inference scope"},
      {halyn_core::make_error(dc::HostManagementErrc::supervised), dc::LinkErrc::host_management_refused,
       "supervised clients cannot acquire host-management authority"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.error.link_error(), nullptr) << c.text;
    EXPECT_EQ(*c.error.link_error(), dc::LinkError(c.kind, c.text));
  }
}
