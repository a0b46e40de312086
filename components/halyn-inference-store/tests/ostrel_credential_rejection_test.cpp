// The maker credential rejection mark: 600 seconds, loaded once from the
// state root's file, every broken file read as no mark, "{}" after a clear.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "halyn/inference/ostrel_credential/rejection.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/manual_clock.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace ostrel_credential_rejection_test {

using halyn_inference::ostrel_credential::RejectionMark;
using halyn_testing::ManualWallClock;
using halyn_testing::read_file;
using halyn_testing::write_file;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The hand-set clock's start, 2026-01-01T00:00:00Z.
constexpr const char* kStart = "2026-01-01T00:00:00Z";

RejectionMark mark_over(const std::filesystem::path& root, const ManualWallClock& clock) {
  return RejectionMark({.clock = &clock, .root = root});
}

TEST(CredentialRejection, WithoutAFileNothingIsRejectedAndALaterFileIsNotNoticed) {
  halyn_testing::ScratchDir root;
  ManualWallClock clock;
  RejectionMark mark = mark_over(root.path(), clock);
  EXPECT_FALSE(mark.rejected());
  write_file(root / "ostrel-credential-state.json", std::string("{\"rejected_at\": \"") + kStart + "\"}");
  EXPECT_FALSE(mark.rejected());
  EXPECT_TRUE(mark_over(root.path(), clock).rejected());
}

TEST(CredentialRejection, ANoteIsRejectedNowAndWrittenInRfc3339Utc) {
  struct Case {
    milliseconds fraction;
    std::string written;
  };
  const Case cases[] = {{milliseconds(0), "2026-01-01T00:00:00Z"}, {milliseconds(250), "2026-01-01T00:00:00.250Z"}};
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    ManualWallClock clock;
    clock.advance(c.fraction);
    RejectionMark mark = mark_over(root.path(), clock);
    mark.note_rejected();
    EXPECT_TRUE(mark.rejected());
    EXPECT_EQ(read_file(root / "ostrel-credential-state.json"), "{\n  \"rejected_at\": \"" + c.written + "\"\n}");
  }
}

TEST(CredentialRejection, TheFileIsReadInEachFormAsTheMarkOrNoMark) {
  struct Case {
    const char* name;
    std::string text;
    seconds later;  // the clock past the file's time
    bool rejected;
  };
  const std::string at = std::string("\"") + kStart + "\"";
  const Case cases[] = {
      {"just now", "{\"rejected_at\": " + at + "}", seconds(0), true},
      {"599 seconds old", "{\"rejected_at\": " + at + "}", seconds(599), true},
      {"10 minutes old", "{\"rejected_at\": " + at + "}", seconds(600), false},
      {"in the future", "{\"rejected_at\": " + at + "}", seconds(-5), false},
      {"an extra member", "{\"other\": [1, 2], \"rejected_at\": " + at + "}", seconds(1), true},
      {"the array form", "[" + at + "]", seconds(1), true},
      {"the array form with null", "[null]", seconds(1), false},
      {"a duplicated member", "{\"rejected_at\": " + at + ", \"rejected_at\": " + at + "}", seconds(1), false},
      {"null", "{\"rejected_at\": null}", seconds(1), false},
      {"no member", "{}", seconds(1), false},
      {"empty", "", seconds(1), false},
      {"not JSON", "rejected", seconds(1), false},
      {"not a timestamp", "{\"rejected_at\": \"soon\"}", seconds(1), false},
      {"an offset", "{\"rejected_at\": \"2026-01-01T02:00:00+02:00\"}", seconds(1), true},
  };
  for (const Case& c : cases) {
    halyn_testing::ScratchDir root;
    ManualWallClock clock;
    clock.advance(c.later);
    write_file(root / "ostrel-credential-state.json", c.text);
    EXPECT_EQ(mark_over(root.path(), clock).rejected(), c.rejected) << c.name;
  }
}

TEST(CredentialRejection, AClearWritesExactlyEmptyBracesEvenWithoutAMark) {
  halyn_testing::ScratchDir root;
  ManualWallClock clock;
  RejectionMark mark = mark_over(root.path(), clock);
  mark.clear_rejected();
  EXPECT_EQ(read_file(root / "ostrel-credential-state.json"), "{}");
  mark.note_rejected();
  mark.clear_rejected();
  EXPECT_FALSE(mark.rejected());
  EXPECT_EQ(read_file(root / "ostrel-credential-state.json"), "{}");
}

TEST(CredentialRejection, TheFirstNoteCreatesTheMissingStateRoot) {
  halyn_testing::ScratchDir scratch;
  ManualWallClock clock;
  const auto root = scratch / "home" / ".halyn";
  mark_over(root, clock).note_rejected();
  EXPECT_TRUE(mark_over(root, clock).rejected());
}

}  // namespace ostrel_credential_rejection_test
