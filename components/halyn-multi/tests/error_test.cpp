#include "halyn/multi/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace error_test {

using halyn_core::FailureClass;
using halyn_core::make_error;
using halyn_multi::MultiErrc;

struct Case {
  halyn_multi::MultiError error;
  const char* text;
  FailureClass failure_class;
};

// In the enumeration's order.
const Case kCases[] = {
    {make_error(MultiErrc::agent_failed, "w1", "no model"), "agent 'w1' failed: no model", FailureClass::internal},
    {make_error(MultiErrc::advisor_exhausted, 3u, 2u), "advisor exhausted: used 3 of 2 allowed consultations",
     FailureClass::resource_exhausted},
    {make_error(MultiErrc::mailbox_send, "closed"), "mailbox send error: closed", FailureClass::internal},
    {make_error(MultiErrc::mailbox_recv_timeout, "w2"), "mailbox recv timeout for agent 'w2'",
     FailureClass::deadline_exceeded},
    {make_error(MultiErrc::unknown_specialist, "chef"), "unknown specialist: 'chef'", FailureClass::not_found},
    {make_error(MultiErrc::no_output), "no agents produced output", FailureClass::internal},
    {make_error(MultiErrc::max_rounds_exceeded, 3u), "max rounds exceeded: 3", FailureClass::resource_exhausted},
    {make_error(MultiErrc::budget_exhausted, "input tokens 0 >= limit 0"),
     "coordination budget exhausted: input tokens 0 >= limit 0", FailureClass::resource_exhausted},
    {make_error(MultiErrc::concurrency_aborted, "stale read"), "concurrency gate aborted the run: stale read",
     FailureClass::conflict},
};

TEST(MultiError, EveryKindDisplaysItsTextAndClass) {
  int position = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<int>(c.error.kind), position++);
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(c.error.failure_class(), c.failure_class);
  }
}

}  // namespace error_test
