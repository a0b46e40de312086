#include "halyn/core/byte_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace byte_buffer_test {

// Runs long enough that every lane of the wide count fills up (255 matches
// each) before it is summed, read from every alignment, and a byte above
// 0x7F, which is negative as a char.
TEST(ByteCount, EveryMatchingByteWhateverTheLengthAlignmentOrValue) {
  for (const char byte : {'\n', '\xff'}) {
    const std::string all(255 * 16 * 2 + 23, byte);
    std::string sparse_text;
    for (std::size_t at = 0; sparse_text.size() < 9000; ++at) sparse_text += at % 7 == 0 ? byte : 'a';
    const std::string& sparse = sparse_text;
    for (const std::string* text : {&all, &sparse}) {
      for (std::size_t start = 0; start < 17; ++start) {
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                         std::size_t{17}, std::size_t{4080}, text->size() - start}) {
          const std::string_view view = std::string_view(*text).substr(start, length);
          EXPECT_EQ(halyn_core::count_byte(view, byte), static_cast<std::size_t>(std::ranges::count(view, byte)))
              << start << " " << length;
        }
      }
    }
  }
  EXPECT_EQ(halyn_core::count_byte("a\nb\n\n", '\n'), 3U);
  EXPECT_EQ(halyn_core::count_byte("", '\n'), 0U);
}

// The string keeps exactly what the fill wrote: from inside the small
// buffer, across its end (where the room handed over may be larger than the
// one asked) and past a fill that writes less than its room.
TEST(AppendFilled, KeepsOnlyWhatTheFillWrote) {
  for (const std::size_t had : {std::size_t{0}, std::size_t{3}, std::size_t{14}, std::size_t{40}}) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{100}}) {
      for (const std::size_t writes : {std::size_t{0}, room / 2, room}) {
        std::string bytes(had, 'h');
        const std::size_t filled = halyn_core::append_filled(bytes, room, [&](char* at, std::size_t given) {
          EXPECT_EQ(given, room);
          std::fill_n(at, writes, 'w');
          return writes;
        });
        EXPECT_EQ(filled, writes);
        EXPECT_EQ(bytes, std::string(had, 'h') + std::string(writes, 'w')) << had << " " << room << " " << writes;
      }
    }
  }
}

}  // namespace byte_buffer_test
