// What callers branch on: the failure class of errors from the tables of the
// tree, as they come and after the wraps that carry them up.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/daemon_client/error.hpp"
#include "halyn/engine/substrate.hpp"
#include "halyn/eventlog/journal_error.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/check_bridge_error.hpp"
#include "halyn/ffi_common/json_io.hpp"
#include "halyn/policy/error.hpp"
#include "halyn/state/error.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace failure_class_table_test {

using halyn_core::FailureClass;
using halyn_daemon_client::LinkErrc;

struct Case {
  std::string what;
  FailureClass actual;
  FailureClass expected;
};

void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_core::failure_class_name(c.actual), halyn_core::failure_class_name(c.expected)) << c.what;
  }
}

TEST(FailureClassTable, TheLinksRefusalsAndTimeOuts) {
  std::vector<Case> cases;
  const std::pair<LinkErrc, FailureClass> kinds[] = {
      {LinkErrc::explicit_token_rejected, FailureClass::unauthenticated},
      {LinkErrc::auth_rejected, FailureClass::unauthenticated},
      {LinkErrc::token_unchanged, FailureClass::unauthenticated},
      {LinkErrc::rotation_rejected, FailureClass::unauthenticated},
      {LinkErrc::handshake_rejected, FailureClass::unavailable},
      {LinkErrc::handshake_no_protocol, FailureClass::unavailable},
      {LinkErrc::protocol_mismatch, FailureClass::unavailable},
      {LinkErrc::capability_missing, FailureClass::unavailable},
      {LinkErrc::connect_failed, FailureClass::unavailable},
      {LinkErrc::channel_closed, FailureClass::unavailable},
      {LinkErrc::read_timeout, FailureClass::deadline_exceeded},
      {LinkErrc::auth_timeout, FailureClass::deadline_exceeded},
  };
  for (const auto& [kind, expected] : kinds) {
    const halyn_daemon_client::LinkError error(kind, "x");
    cases.push_back({fmt::format("link kind {}", static_cast<int>(kind)), error.failure_class(), expected});
    // Carried up to Python's bridge, the class stays.
    const halyn_daemon_client::DaemonCallError call(error);
    cases.push_back({fmt::format("bridged link kind {}", static_cast<int>(kind)),
                     halyn_ffi_common::BridgeError(call).failure_class(), expected});
  }
  // Every kind by which the daemon refused the connection is one a caller
  // re-authenticates for or falls back from.
  for (int k = 0; k <= static_cast<int>(LinkErrc::host_management_refused); ++k) {
    const auto kind = static_cast<LinkErrc>(k);
    if (!halyn_daemon_client::is_daemon_refusal(kind)) continue;
    const FailureClass c = failure_class(kind);
    EXPECT_TRUE(c == FailureClass::unauthenticated || c == FailureClass::unavailable) << k;
  }
  cases.push_back({"unknown JSON-RPC method",
                   halyn_daemon_client::DaemonCallError::rpc({.code = -32601, .message = "m"}).failure_class(),
                   FailureClass::not_found});
  cases.push_back({"a daemon's own failure",
                   halyn_daemon_client::DaemonCallError::rpc({.code = -32000, .message = "m"}).failure_class(),
                   FailureClass::internal});
  expect_all(cases);
}

// A file-layer failure keeps its errno and class through one wrap_error, in
// each table that wraps the file layer.
TEST(FailureClassTable, AFullDiskIsResourceExhaustedAfterOneWrap) {
  halyn_testing::ScratchDir scratch;
  halyn_core::FaultInjectionFileSystem fs(scratch.path());
  fs.inject({.call = halyn_core::FsCall::write, .error = ENOSPC});
  auto written = halyn_core::write_file_atomically(fs, scratch / "state.json", "{}");
  ASSERT_FALSE(written.has_value());
  const halyn_core::FsError& error = written.error();
  ASSERT_EQ(error.os_code, ENOSPC);

  const halyn_state::RestoreError restore(error);
  const halyn_policy::PolicyError policy(error);
  const halyn_eventlog::JournalError journal(error);
  const Case cases[] = {
      {"file layer", error.failure_class(), FailureClass::resource_exhausted},
      {"state restore", restore.failure_class(), FailureClass::resource_exhausted},
      {"approval ledger", policy.failure_class(), FailureClass::resource_exhausted},
      {"journal", journal.failure_class(), FailureClass::resource_exhausted},
  };
  expect_all({std::begin(cases), std::end(cases)});
  EXPECT_EQ(restore.kind, halyn_state::RestoreErrc::file_system);
  EXPECT_EQ(restore.message, error.message);
  for (const int errno_kept : {restore.os_errno(), policy.os_errno(), journal.os_errno()}) EXPECT_EQ(errno_kept, ENOSPC);

  // Other errnos answer their own class.
  const std::pair<int, FailureClass> errnos[] = {
      {ENOENT, FailureClass::not_found},        {EACCES, FailureClass::permission_denied},
      {EEXIST, FailureClass::conflict},          {EAGAIN, FailureClass::unavailable},
      {ETIMEDOUT, FailureClass::deadline_exceeded}, {EIO, FailureClass::internal},
  };
  for (const auto& [code, expected] : errnos) {
    EXPECT_EQ(halyn_state::RestoreError(halyn_core::os_error(code)).failure_class(), expected) << code;
  }
}

TEST(FailureClassTable, JsonReaderFaultsAreInvalidInput) {
  std::vector<Case> cases;
  for (const std::string_view text : {"{", "[1,]", "\"x\"", "nul", "{\"a\":1,\"a\":2} x"}) {
    auto read = halyn_core::json::read<std::vector<int>>(text);
    ASSERT_FALSE(read.has_value()) << text;
    cases.push_back({std::string(text), read.error().failure_class(), FailureClass::invalid_input});
    auto argument = halyn_ffi_common::from_json<std::vector<int>>("test", text);
    ASSERT_FALSE(argument.has_value());
    cases.push_back({fmt::format("{} as an argument", text), argument.error().failure_class(),
                     FailureClass::invalid_input});
    const halyn_ffi_common::CheckBridgeError check(argument.error());
    cases.push_back({fmt::format("{} in a check", text), check.failure_class(), FailureClass::invalid_input});
  }
  expect_all(cases);
}

// Refusals about a path that names the wrong kind of file, or another file
// than the one read: the caller's input or a race it must resolve, never a
// fault of this system.
TEST(FailureClassTable, PathRefusalsOfTheLedgerAndTheSubstrate) {
  using halyn_engine::substrate::SubstrateErrc;
  using halyn_policy::PolicyErrc;
  expect_all({
      {"ledger not a regular file", halyn_policy::failure_class(PolicyErrc::not_regular_file), FailureClass::invalid_input},
      {"ledger dangling link", halyn_policy::failure_class(PolicyErrc::dangling_link), FailureClass::invalid_input},
      {"file too large", halyn_engine::substrate::failure_class(SubstrateErrc::file_too_large),
       FailureClass::resource_exhausted},
      {"changed since read", halyn_engine::substrate::failure_class(SubstrateErrc::changed_since_read),
       FailureClass::conflict},
  });
}

}  // namespace failure_class_table_test
