// The voiceprint directory: save, list, remove, their refusals, the modes of
// what they write and what a crash leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halyn/core/fault_injection_file_system.hpp"
#include "halyn/core/forwarding_file_system.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/toml.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/reporting_child.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/voice/enrollment_store.hpp"

namespace enrollment_store_test {
namespace {

using namespace halyn_voice;
using namespace halyn_voice::enrollment_store;
namespace fs = std::filesystem;

Enrollment voiceprint(std::string label, std::vector<float> values) {
  return Enrollment{std::move(label), {std::move(values), "fbank-stats-v1"}};
}

// The text of a failed `result`, or "succeeded".
template <class R>
std::string error_text(const R& result) {
  return result ? std::string("succeeded") : result.error().message;
}

// A state root of its own for each test.
struct StoreFixture {
  halyn_testing::ScratchDir scratch;
  halyn_testing::ScopedEnv home{"HALYN_HOME", (scratch.path() / "state").string()};
  fs::path directory() const { return scratch.path() / "state" / "voiceprints"; }
};

TEST(EnrollmentStore, SavedVoiceprintsAreListedByLabelWithTheirModel) {
  StoreFixture store;
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f, -0.25f})));
  auto saved = save_enrollment(voiceprint("Alice", {0.125f}));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, store.directory() / "Alice.toml");
  ASSERT_TRUE(save_enrollment(voiceprint("alice.2", {1.0f})));

  auto listed = list_enrollments();
  ASSERT_TRUE(listed) << listed.error().message;
  const std::vector<EnrollmentInfo> expected = {
      {"Alice", store.directory() / "Alice.toml", "fbank-stats-v1"},
      {"alice.2", store.directory() / "alice.2.toml", "fbank-stats-v1"},
      {"bob", store.directory() / "bob.toml", "fbank-stats-v1"},
  };
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(halyn_testing::read_file(store.directory() / "bob.toml"),
            "label = \"bob\"\n\n[embedding]\nmodel = \"fbank-stats-v1\"\nvalues = [0.5, -0.25]\n");
}

// A saver killed before its rename leaves its temporary beside the
// voiceprints; the next save, of any label, removes it, and keeps a live
// saver's.
TEST(EnrollmentStore, ASaveRemovesTheTemporariesOfKilledSaversOnly) {
  StoreFixture store;
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f})));
  const auto left = halyn_testing::plant_temporaries(store.directory(), ".spk1.{pid}.0123456789abcdef0123456789abcdef.tmp");
  halyn_core::ForwardingFileSystem fresh;
  ASSERT_TRUE(save_enrollment(voiceprint("carol", {0.25f}), {.file_system = &fresh}));
  EXPECT_FALSE(fs::exists(left.of_gone_writer));
  EXPECT_TRUE(fs::exists(left.of_live_writer));
}

TEST(EnrollmentStore, ASaveReplacesTheEarlierVoiceprintOfItsLabel) {
  StoreFixture store;
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f})));
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.75f, 0.1f})));
  auto text = halyn_testing::read_file(store.directory() / "bob.toml");
  auto document = halyn_core::toml::read(text);
  ASSERT_TRUE(document);
  auto read = halyn_core::json::read_value<Enrollment>(*document);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->embedding.values, (std::vector<float>{0.75f, 0.1f}));
  EXPECT_EQ(store.scratch.entries(), std::vector<std::string>{"state"});
  EXPECT_EQ(list_enrollments()->size(), 1u) << "no temporary is left beside it";
}

TEST(EnrollmentStore, TheDirectoryAndFilesAreOwnerOnly) {
  StoreFixture store;
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f})));
  EXPECT_EQ(halyn_testing::mode_of(store.directory()), 0700);
  EXPECT_EQ(halyn_testing::mode_of(store.directory() / "bob.toml"), 0600);
}

TEST(EnrollmentStore, FilesThatDoNotLoadAreSkippedWithAWarning) {
  StoreFixture store;
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f})));
  struct Case {
    const char* name;
    std::string contents;
  };
  const Case cases[] = {
      {"broken.toml", "label = \"x\"\n[embedding\n"},
      {"no-embedding.toml", "label = \"x\"\n"},
      {"wrong-type.toml", "label = 3\n[embedding]\nmodel = \"m\"\nvalues = []\n"},
  };
  for (const Case& c : cases) halyn_testing::write_file(store.directory() / c.name, c.contents);
  halyn_testing::write_file(store.directory() / "notes.txt", "not a voiceprint, not looked at");
  fs::create_directory(store.directory() / "folder.toml");

  halyn_core::log::ScopedCapture capture;
  auto listed = list_enrollments();
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().label, "bob");
  for (const Case& c : cases) {
    const std::string path = (store.directory() / c.name).string();
    EXPECT_EQ(capture.sink().find("halyn_voice::enrollment_store", "[enrollment] skipping malformed file " + path).size(),
              1u)
        << c.name;
  }
  EXPECT_EQ(capture.sink().events().size(), std::size(cases));
}

TEST(EnrollmentStore, AMissingDirectoryListsNothingAndRemovalOfWhatIsNotThereSucceeds) {
  StoreFixture store;
  auto listed = list_enrollments();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(remove_enrollment("nobody"));
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f})));
  EXPECT_TRUE(remove_enrollment("nobody"));
  EXPECT_TRUE(remove_enrollment("bob"));
  EXPECT_FALSE(fs::exists(store.directory() / "bob.toml"));
  EXPECT_TRUE(list_enrollments()->empty());
}

TEST(EnrollmentStore, RefusalsCarryTheirText) {
  halyn_testing::ScratchDir scratch;
  const std::string no_root =
      "configuration error: no HALYN_HOME/HOME/USERPROFILE set; cannot resolve enrollment dir";
  {
    halyn_testing::ScopedEnv halyn_home("HALYN_HOME", nullptr), home("HOME", nullptr),
        profile("USERPROFILE", nullptr);
    EXPECT_EQ(error_text(list_enrollments()), no_root);
    EXPECT_EQ(error_text(remove_enrollment("bob")), no_root);
    EXPECT_EQ(error_text(save_enrollment(voiceprint("bob", {0.5f}))), no_root);
    // The label is judged before the root is looked for.
    EXPECT_EQ(error_text(remove_enrollment("../x")),
              "configuration error: invalid enrollment label '../x': only [a-zA-Z0-9._-] allowed");
  }
  halyn_testing::ScopedEnv halyn_home("HALYN_HOME", scratch.path().string());
  // Written, such a file would never load again.
  EXPECT_EQ(error_text(save_enrollment(voiceprint("bob", {0.5f, std::numeric_limits<float>::infinity()}))),
            "configuration error: enrollment serialize: embedding value 1 is not finite");
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{});
  EXPECT_EQ(enrollment_path(std::string(64, 'z'))->filename(), std::string(64, 'z') + ".toml");
}

TEST(EnrollmentStore, AnUnreadableDirectoryIsTheIoForm) {
  StoreFixture store;
  ASSERT_TRUE(save_enrollment(voiceprint("bob", {0.5f})));
  halyn_core::FaultInjectionFileSystem faulty(store.scratch.path());
  faulty.inject({.call = halyn_core::FsCall::list, .error = EACCES});
  auto listed = list_enrollments({.file_system = &faulty});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, VoiceErrc::io);
  EXPECT_EQ(listed.error().message, "io error: Permission denied (os error 13)");
}

// A save that stops at any call and then loses what was not synced leaves the
// old voiceprint or the new one, whole.
TEST(EnrollmentStore, ASaveCrashedAtEveryStepLeavesTheOldVoiceprintOrTheNew) {
  const std::vector<float> old_values = {0.5f}, new_values = {0.25f, 0.125f};
  for (int step = 1;; ++step) {
    SCOPED_TRACE(step);
    StoreFixture store;
    halyn_core::FaultInjectionFileSystem faulty(store.scratch.path());
    const StoreOptions options{.file_system = &faulty};
    ASSERT_TRUE(save_enrollment(voiceprint("bob", old_values), options));
    const std::size_t before = faulty.calls();
    faulty.inject({.nth = step, .sticky = true});
    const bool saved = save_enrollment(voiceprint("bob", new_values), options).has_value();
    const bool fault_fired = faulty.calls() - before >= static_cast<std::size_t>(step);
    faulty.crash();

    auto text = halyn_testing::read_file(store.directory() / "bob.toml");
    auto document = halyn_core::toml::read(text);
    ASSERT_TRUE(document) << text;
    auto read = halyn_core::json::read_value<Enrollment>(*document);
    ASSERT_TRUE(read) << text;
    if (saved && !fault_fired) {
      EXPECT_EQ(read->embedding.values, new_values);
      break;
    }
    EXPECT_TRUE(read->embedding.values == old_values || read->embedding.values == new_values) << text;
    EXPECT_EQ(list_enrollments()->size(), 1u);
  }
}

}  // namespace
}  // namespace enrollment_store_test
