#include "halyn/core/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string byte_range(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// Digests under the zero key, checked against an independent implementation
// (CPython 3.11's hash of bytes with PYTHONHASHSEED=0).
TEST(SipHash13, MatchesReferenceDigests) {
  struct Case {
    std::string bytes;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"a", 4644417185603328019ULL},
      {"abc", 13851880170939887858ULL},
      {byte_range(15), 17514137373579004394ULL},
      {byte_range(64), 8493894268803903686ULL},
      {"hello world\xff", 8170069951894177743ULL},
      {"\xff", 3476900567878811119ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(halyn_core::siphash13(c.bytes), c.digest) << c.bytes.size() << " bytes";
}

TEST(SipHash13, DigestDoesNotDependOnHowInputIsSplit) {
  std::string bytes = byte_range(64);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (std::size_t second = cut; second <= bytes.size(); second += 5) {
      halyn_core::SipHasher13 hasher;
      hasher.write(std::string_view(bytes).substr(0, cut));
      hasher.write(std::string_view(bytes).substr(cut, second - cut));
      hasher.write(std::string_view(bytes).substr(second));
      EXPECT_EQ(hasher.finish(), 8493894268803903686ULL) << cut << "/" << second;
    }
  }
  halyn_core::SipHasher13 separated;
  separated.write("hello world");
  separated.write_byte(0xFF);
  EXPECT_EQ(separated.finish(), 8170069951894177743ULL);
}

}  // namespace
