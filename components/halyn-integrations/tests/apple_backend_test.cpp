// Notes, Reminders and Photos: their scripts run in the JXA emulator
// (tests/support/jxa_emulator.js) against small app models, and the
// runner's failures turned into unavailable listings (the recording double).
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/apple/backend.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/jxa_emulator.hpp"

namespace apple_backend_test {

namespace apple = halyn_integrations::apple;
namespace json = halyn_core::json;
using halyn_testing::JxaEmulator;

template <class T>
std::string text_of(const T& listing) {
  return json::write(json::to_value(listing));
}

std::string notes_model() {
  std::string notes;
  for (int n = 0; n < 60; ++n) {
    notes += fmt::format(R"({}{{"id":"n{}","name":"Note {}","plaintext":"body {}","container":{{"name":"Notes"}},)"
                         R"("modificationDate":{{"$throw":"no date"}}}})",
                         n ? "," : "", n, n, n);
  }
  return fmt::format(R"({{"/System/Applications/Notes.app":{{"accounts":[)"
                     R"({{"id":"acc-1","name":"iCloud","notes":[{{"id":"x1","name":"Groceries","plaintext":"Milk and BREAD"}},)"
                     R"({{"id":"","name":"NoId","plaintext":{{"$throw":"locked"}}}}]}},)"
                     R"({{"id":"acc-2","name":"","notes":[{}]}}]}}}})",
                     notes);
}

TEST(NotesScript, FindsNotesByNameAndTextInAccountOrder) {
  JxaEmulator emulator(notes_model());
  EXPECT_EQ(text_of(apple::notes_accounts()),
            R"({"accounts":[{"id":"acc-1","name":"iCloud"},{"id":"acc-2","name":"acc-2"}],"available":true,)"
            R"("backend":"notes_app","reason":null})");
  struct Case {
    std::string query;
    std::uint64_t limit;
    std::size_t count;
    std::string first_id;
  };
  const Case cases[] = {
      {"", 50, 50, "x1"},
      {"groceries milk", 50, 1, "x1"},
      {"BREAD", 50, 1, "x1"},
      {"note 5", 50, 11, "n5"},
      {"", 0, 0, ""},
      {"nothing like this", 50, 0, ""},
  };
  for (const auto& c : cases) {
    auto listing = apple::notes_find(c.query, c.limit);
    ASSERT_TRUE(listing.available) << listing.reason.value_or("");
    EXPECT_EQ(listing.notes.size(), c.count) << c.query;
    if (c.count > 0) EXPECT_EQ(listing.notes[0].id, c.first_id) << c.query;
  }
  auto all = apple::notes_find("", 100);
  ASSERT_EQ(all.notes.size(), 62u);
  EXPECT_EQ(all.notes[1].id, "NoId");
  EXPECT_EQ(all.notes[0].folder, std::nullopt);
  EXPECT_EQ(all.notes[2].folder, "Notes");
  EXPECT_EQ(all.notes[2].modified, std::nullopt);
}

TEST(RemindersScript, ListsOpenRemindersOnly) {
  JxaEmulator emulator(
      R"({"/System/Applications/Reminders.app":{"lists":[{"id":"l1","name":"Home","reminders":[)"
      R"({"id":"r1","name":"Done","completed":true,"container":{"name":"Home"}},)"
      R"({"id":"r2","name":"Open","completed":false,"container":{"name":"Home"},"dueDate":{"$date":"2026-01-02T03:04:05Z"}},)"
      R"({"id":"r3","name":"Later","completed":false,"dueDate":null}]}]}})");
  EXPECT_EQ(text_of(apple::reminders_lists()),
            R"({"available":true,"backend":"reminders_app","lists":[{"id":"l1","name":"Home"}],"reason":null})");
  auto items = apple::reminders_items(50);
  ASSERT_TRUE(items.available) << items.reason.value_or("");
  ASSERT_EQ(items.reminders.size(), 2u);
  EXPECT_EQ(items.reminders[0].id, "r2");
  EXPECT_FALSE(items.reminders[0].completed);
  EXPECT_EQ(items.reminders[0].list, "Home");
  EXPECT_TRUE(items.reminders[0].due.has_value());
  EXPECT_EQ(items.reminders[1].due, std::nullopt);
  EXPECT_EQ(items.reminders[1].list, std::nullopt);
  EXPECT_TRUE(apple::reminders_items(0).reminders.empty());
}

TEST(PhotosScript, CountsEachAlbumOrLeavesItNull) {
  JxaEmulator emulator(
      R"({"/System/Applications/Photos.app":{"albums":[{"id":"a1","name":"Trip","mediaItems":[{},{},{}]},)"
      R"({"id":"a2","name":"Locked","mediaItems":{"$throw":"no access"}}]}})");
  EXPECT_EQ(text_of(apple::photos_albums()),
            R"({"albums":[{"count":3,"id":"a1","name":"Trip"},{"count":null,"id":"a2","name":"Locked"}],)"
            R"("available":true,"backend":"photos_app","reason":null})");
}

TEST(AppleScripts, AScriptThatFailsInsideItsGuardAnswersItsOwnUnavailableListing) {
  JxaEmulator emulator(R"({"/System/Applications/Reminders.app":{"lists":{"$throw":"Reminders got an error"}}})");
  EXPECT_EQ(text_of(apple::reminders_items(5)),
            R"({"available":false,"backend":"reminders_app","reason":"Error: Reminders got an error","reminders":[]})");
  EXPECT_EQ(text_of(apple::notes_accounts()),
            R"({"accounts":[],"available":false,"backend":"notes_app","reason":"Error: Application can't be found: )"
            R"(/System/Applications/Notes.app"})");
}

TEST(AppleScripts, RunnerFailuresBecomeUnavailableListingsOfTheApp) {
  halyn_testing::FakeMacosTool osascript("osascript");
  osascript.script(R"([{"stdout":"{\"available\":true,\"backend\":\"photos_app\",\"albums\":[{\"id\":\"a\",\"name\":\"b\",\"count\":-1}]}"},)"
                   R"({"stderr":"not running","exit":1}])");
  auto photos = apple::photos_albums();
  EXPECT_FALSE(photos.available);
  EXPECT_EQ(photos.backend, "photos_app");
  EXPECT_TRUE(photos.reason->starts_with(
      "integration backend error: osascript returned output that is not the expected JSON: "))
      << *photos.reason;
  EXPECT_TRUE(photos.albums.empty());
  osascript.script(R"([{"stderr":"not running","exit":1}])");
  EXPECT_EQ(text_of(apple::notes_find("q", 5)),
            R"({"available":false,"backend":"notes_app","notes":[],"reason":"integration backend error: osascript failed: not running"})");
  auto argv = (*json::read<json::Json>(osascript.log().back()))["argv"];
  EXPECT_EQ(argv, (json::Json{"-l", "JavaScript", "-", "find", "q", "5"}));
}

}  // namespace apple_backend_test
