#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/ffi_common/eviction.hpp"

#include "bridge_result_text.hpp"

namespace eviction_bridge_test {

using halyn_ffi_common::testing::text_of;

TEST(EvictionBridge, PlansOrNamesTheFaultOfTheEpisodes) {
  struct Case {
    std::string episodes;
    std::string expected;  // the whole answer, or its start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {R"([{"id":"c","kind":"constraint","tokens":50},{"id":"o","kind":"observation","tokens":30,"persisted":true},)"
       R"({"id":"r","kind":"agent_reasoning","tokens":30},{"id":"u","kind":"user_turn","tokens":30}])",
       R"({"evicted":["o","r"],"retained_tokens":80,"pinned_tokens":50,"within_budget":true})"},
      {"[]", R"({"evicted":[],"retained_tokens":0,"pinned_tokens":0,"within_budget":true})"},
      {"x", "error: invalid episodes JSON: expected value at line 1 column 1"},
      {R"([{"id":"a"}])", "error: invalid episodes JSON: missing field `kind` at line 1 column ", true},
      {R"([{"id":"a","kind":"memo"}])",
       "error: invalid episodes JSON: unknown variant `memo`, expected one of `constraint`, `user_turn`, "
       "`agent_reasoning`, `action_result`, `observation`",
       true},
      {R"([{"id":"a","id":"b","kind":"observation"}])", "error: invalid episodes JSON: duplicate field `id`", true},
      {R"([{"id":"a","kind":"observation","tokens":-1}])", "error: invalid episodes JSON: invalid value: integer `-1`",
       true},
  };
  for (const auto& c : cases) {
    const std::string got = text_of(halyn_ffi_common::eviction::plan(c.episodes, 80));
    if (c.prefix) {
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.episodes << "\n" << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.episodes;
    }
  }
}

}  // namespace eviction_bridge_test
