#include "halyn/peers/peer_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace peer_name_test {

struct Case {
  std::string name;
  bool valid;
};

TEST(PeerName, FollowsTheCharacterLengthAndDotRules) {
  const Case cases[] = {
      {"a", true},
      {"A1", true},
      {"_", true},
      {"a.", true},
      {"a.b", true},
      {"a_b-c", true},
      {std::string(128, 'x'), true},
      {"", false},
      {std::string(129, 'x'), false},
      {"-a", false},
      {".a", false},
      {"a..b", false},
      {"a b", false},
      {"a/b", false},
      {"a+b", false},
      {"\xc3\xa9", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_peers::is_valid_peer_name(c.name), c.valid) << c.name;
  }
}

}  // namespace peer_name_test
