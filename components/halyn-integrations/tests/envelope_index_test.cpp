// Mailbox counts from the Mail Envelope Index: finding the database, reading
// it with Debian's sqlite3 (a fixture database, a second sqlite3 holding its
// lock, a sleeping double), the count map, the choice among candidate rows
// and the merge into the script's mailbox tree.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/integrations/mail/envelope_index.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/file_fixtures.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace envelope_index_test {

namespace backend = halyn_integrations::mail::backend;
using backend::Counts;
using backend::IndexRow;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

TEST(EnvelopeIndex, TheHighestVersionHoldingTheDatabaseIsUsed) {
  struct Case {
    std::vector<std::string> directories;
    std::vector<std::string> with_file;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {{"V9", "V10"}, {"V9", "V10"}, "V10"},
      {{"V9", "V10"}, {"V9"}, "V9"},
      {{"V", "Vx", "V-1", "V+3"}, {"V", "Vx", "V-1", "V+3"}, "V+3"},
      {{"V", "Vx", "V-1"}, {"V", "Vx", "V-1"}, std::nullopt},
      {{}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir home;
    ScopedEnv home_env("HOME", home.path().string());
    std::filesystem::create_directories(home.path() / "Library/Mail");
    for (const auto& d : c.directories) std::filesystem::create_directories(home.path() / "Library/Mail" / d / "MailData");
    for (const auto& d : c.with_file) halyn_testing::write_file(home.path() / "Library/Mail" / d / "MailData/Envelope Index", "");
    auto found = backend::mail_envelope_index();
    if (c.chosen) {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(*found, home.path() / "Library/Mail" / *c.chosen / "MailData/Envelope Index");
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().message, "integration backend error: Mail Envelope Index was not found");
    }
  }
}

TEST(EnvelopeIndex, LinesBecomeRowsUnderTheAccountAndItsUserPart) {
  const std::string output =
      "imap://abc-1/INBOX\x1f" "10\x1f" "2\n"
      "imap://user%40host.com@imap.host/%5BGmail%5D/Sent\x1f" "+5\x1f" "0\r\n"
      "imap://abc-1/a%2Fb\x1f" "1\x1f" "1\n"
      "imap://abc-1/bad%2\x1f" "1\x1f" "1\n"
      "imap://abc-1/bad%zz\x1f" "1\x1f" "1\n"
      "imap://abc-1/x\x1f" "-1\x1f" "1\n"
      "nourl\x1f" "1\x1f" "1\n"
      "imap://noslash\x1f" "1\x1f" "1\n";
  const auto map = backend::parse_count_map(output);
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at("abc-1"), (std::vector<IndexRow>{{"INBOX", 10, 2}, {"a/b", 1, 1}}));
  EXPECT_EQ(map.at("user@host.com@imap.host"), (std::vector<IndexRow>{{"[Gmail]/Sent", 5, 0}}));
  EXPECT_EQ(map.at("user@host.com"), (std::vector<IndexRow>{{"[Gmail]/Sent", 5, 0}}));
  EXPECT_EQ(backend::percent_decode_path("a+b%41"), "a+bA");
  EXPECT_EQ(backend::percent_decode_path("%ff"), std::nullopt);
}

// The walk over every row and the rows indexed by path give the same answer.
TEST(EnvelopeIndex, TheRowOfAMailboxIsItsOwnOrOneUnderAHiddenRoot) {
  const std::vector<IndexRow> rows = {{"[Gmail]/Sent", 5, 1},   {"Archive", 7, 3},         {"[Work]/Archive", 9, 4},
                                      {"Projects/A", 2, 2},     {"x/[Gmail]/Notes", 1, 1}, {"Gmail]/Drafts", 1, 1},
                                      {"[a]/[b]/Deep", 6, 2},   {"Lists/Team/2024", 1, 0}, {"[/x", 1, 1},
                                      {"Trash", 4, 0},          {"[Old]/Trash", 3, 0},     {"[A]/Junk", 1, 1},
                                      {"[B]/Junk", 2, 2}};
  struct Case {
    std::string full_name;
    std::optional<std::uint32_t> mail_unread;
    std::optional<Counts> counts;
  };
  const Case cases[] = {
      {"Sent", std::nullopt, Counts{5, 1}},
      {"Archive", 4, Counts{9, 4}},
      {"Archive", 3, Counts{7, 3}},
      {"Archive", std::nullopt, Counts{7, 3}},
      {"Archive", 8, Counts{7, 3}},
      {"Projects", std::nullopt, Counts{0, 0}},
      {"Notes", std::nullopt, std::nullopt},
      {"Drafts", std::nullopt, std::nullopt},
      {"Elsewhere", std::nullopt, std::nullopt},
      // Two rows agreeing with Mail's unread, or none: the exact path.
      {"Trash", 0, Counts{4, 0}},
      {"Trash", 5, Counts{4, 0}},
      // Two rows under hidden roots: the one agreeing with Mail's unread, else missing.
      {"Junk", 2, Counts{2, 2}},
      {"Junk", 1, Counts{1, 1}},
      {"Junk", 5, std::nullopt},
      {"Junk", std::nullopt, std::nullopt},
      {"Projects/A", std::nullopt, Counts{2, 2}},
      {"A", std::nullopt, std::nullopt},
      {"Proj", std::nullopt, std::nullopt},
      // A hidden root is one level: "[b]/Deep" is below "[a]", "Deep" is not.
      {"[b]/Deep", std::nullopt, Counts{6, 2}},
      {"Deep", std::nullopt, std::nullopt},
      // Parents: at the start of a path, or after one of its slashes.
      {"[Gmail]", std::nullopt, Counts{0, 0}},
      {"[a]/[b]", std::nullopt, Counts{0, 0}},
      {"Gmail]", std::nullopt, Counts{0, 0}},
      {"x/[Gmail]", std::nullopt, Counts{0, 0}},
      {"Team", std::nullopt, Counts{0, 0}},
      {"Team/2024", std::nullopt, std::nullopt},
      {"[", std::nullopt, Counts{0, 0}},
      {"", std::nullopt, std::nullopt},
  };
  const backend::MailboxRows indexed(rows);
  for (const auto& c : cases) {
    EXPECT_EQ(backend::count_for_mailbox_entries(rows, c.full_name, c.mail_unread), c.counts) << c.full_name;
    EXPECT_EQ(indexed.counts_for(c.full_name, c.mail_unread), c.counts) << c.full_name;
  }
}

backend::IndexedMailboxListing fast_listing(int mailboxes) {
  backend::IndexedMailboxListing fast;
  fast.available = true;
  fast.backend = "mail_app";
  for (int n = 0; n < mailboxes; ++n) {
    backend::IndexedMailbox mailbox;
    mailbox.account_id = "ABC-1";
    mailbox.name = mailbox.full_name = fmt::format("box{}", n);
    mailbox.unread = n == 0 ? 3 : backend::kNotCounted;
    fast.mailboxes.push_back(mailbox);
  }
  return fast;
}

TEST(EnvelopeIndex, TheMergeKeepsMailsUnreadAndFallsBackWhenMostRowsAreMissing) {
  struct Case {
    int rows;
    bool merged;
    const char* event;
  };
  const Case cases[] = {
      {10, true, nullptr},
      {5, true, "Mail index has no rows for some mailboxes; their counts are best-effort"},
      {4, false, "Mail index rows missing for most mailboxes; using Apple Events fallback"},
  };
  for (const auto& c : cases) {
    backend::CountMap map;
    for (int n = 0; n < c.rows; ++n) map["abc-1"].push_back({fmt::format("box{}", n), 10u + n, 1});
    auto sink = std::make_shared<halyn_core::log::CapturingSink>();
    auto previous = halyn_core::log::set_sink(sink);
    auto merged = backend::merge_index_counts(fast_listing(10), map);
    halyn_core::log::set_sink(previous);
    ASSERT_EQ(merged.has_value(), c.merged) << c.rows;
    if (merged) {
      EXPECT_EQ(merged->mailboxes[0].unread, 3u);
      EXPECT_EQ(merged->mailboxes[0].total, 10u);
      for (const auto& mailbox : merged->mailboxes) EXPECT_NE(mailbox.unread, backend::kNotCounted);
    }
    auto events = sink->events();
    if (c.event) {
      ASSERT_EQ(events.size(), 1u) << c.rows;
      EXPECT_EQ(events[0].message, c.event);
      EXPECT_EQ(*events[0].field("missing"), 10 - c.rows);
      EXPECT_EQ(*events[0].field("mailboxes"), 10);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
  // An account known to Mail by its address matches rows kept under the user part.
  auto fast = fast_listing(1);
  fast.mailboxes[0].account_id = "acct";
  fast.mailboxes[0].account_address = "user@host.com";
  auto merged = backend::merge_index_counts(fast, backend::parse_count_map("imap://user%40host.com@imap.host/box0\x1f" "4\x1f" "1\n"));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->mailboxes[0].total, 4u);
}

TEST(EnvelopeIndex, TheIndexedMergeAnswersAsTheWalkOverEveryRow) {
  const auto counts = backend::parse_count_map(
      "imap://abc-1/INBOX\x1f" "10\x1f" "2\n"
      "imap://abc-1/Archive\x1f" "7\x1f" "3\n"
      "imap://abc-1/%5BWork%5D/Archive\x1f" "9\x1f" "4\n"
      "imap://abc-1/Projects/A\x1f" "2\x1f" "2\n"
      "imap://user%40host.com@imap.host/%5BGmail%5D/Sent\x1f" "5\x1f" "1\n"
      "imap://user%40host.com@imap.host/INBOX\x1f" "20\x1f" "5\n");
  struct Box {
    const char* account_id;
    const char* address;
    const char* full_name;
    std::uint32_t unread;
    std::uint32_t merged_unread;
    std::uint32_t merged_total;
  };
  const Box boxes[] = {
      {"ABC-1", "", "INBOX", 3, 3, 10},                         // found via the lower-cased id, Mail's unread kept
      {"acct", "User@Host.com", "Sent", backend::kNotCounted, 1, 5},  // the address's user part, under [Gmail]
      {"ABC-1", "", "Archive", 4, 4, 9},                        // two candidates, Mail's unread decides
      {"ABC-1", "", "Projects", backend::kNotCounted, 0, 0},    // rows only below it: not missing
      {"ABC-1", "", "Projects/A", backend::kNotCounted, 2, 2},
      {"acct", "", "INBOX", backend::kNotCounted, 5, 20},       // the first address seen serves the account
      {"ABC-1", "", "Gone", backend::kNotCounted, 0, 0},        // missing
  };
  backend::IndexedMailboxListing fast;
  fast.available = true;
  fast.backend = "mail_app";
  for (const auto& box : boxes) {
    backend::IndexedMailbox mailbox;
    mailbox.account_id = box.account_id;
    mailbox.account_address = box.address;
    mailbox.full_name = box.full_name;
    mailbox.name = mailbox.full_name.substr(mailbox.full_name.rfind('/') + 1);
    mailbox.unread = box.unread;
    fast.mailboxes.push_back(std::move(mailbox));
  }
  auto indexed = backend::merge_index_counts(fast, counts);
  auto scanned = backend::merge_index_counts(fast, counts, backend::RowLookup::scan);
  ASSERT_TRUE(indexed && scanned);
  EXPECT_EQ(halyn_core::json::write(halyn_core::json::to_value(*indexed)),
            halyn_core::json::write(halyn_core::json::to_value(*scanned)));
  ASSERT_EQ(indexed->mailboxes.size(), std::size(boxes));
  for (std::size_t n = 0; n < std::size(boxes); ++n) {
    EXPECT_EQ(indexed->mailboxes[n].unread, boxes[n].merged_unread) << boxes[n].full_name;
    EXPECT_EQ(indexed->mailboxes[n].total, boxes[n].merged_total) << boxes[n].full_name;
  }
}

TEST(EnvelopeIndex, TheQueryReadsTheDatabaseAndGivesWayToALockOrADeadline) {
  ScratchDir dir;
  const auto db = dir / "Envelope Index";
  halyn_core::ProcessSpec build;
  build.argv = {"sqlite3", db.string(),
                "CREATE TABLE mailboxes (url TEXT, total_count INTEGER, unread_count_adjusted_for_duplicates INTEGER);"
                "INSERT INTO mailboxes VALUES ('imap://abc-1/INBOX', 10, 2);"};
  ASSERT_TRUE(halyn_core::default_process_runner().run_blocking(std::move(build)));
  auto output = backend::query_index(db);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, "imap://abc-1/INBOX\x1f" "10\x1f" "2\n");

  // A second sqlite3 holds the database's lock for as long as it runs.
  halyn_core::ChildSpec holder;
  holder.argv = {"sqlite3", db.string()};
  auto child = halyn_core::ChildProcess::start(std::move(holder));
  ASSERT_TRUE(child);
  ASSERT_TRUE(halyn_core::block_on(child->write("BEGIN EXCLUSIVE;\nDELETE FROM mailboxes;\nSELECT 'held';\n")));
  ASSERT_EQ(*halyn_core::block_on(child->read_line(halyn_core::OutputStream::standard_output)), "held");
  auto locked = backend::query_index(db);
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().message.starts_with("integration backend error: Mail Envelope Index: ")) << locked.error().message;
  EXPECT_NE(locked.error().message.find("locked"), std::string::npos) << locked.error().message;

  halyn_testing::FakeMacosTool sqlite3("sqlite3");
  sqlite3.script(R"([{"sleep":5,"once":true},{"stderr":"unable to open database\n","exit":1}])");
  EXPECT_EQ(backend::query_index(db).error().message,
            "integration backend error: Mail Envelope Index did not respond within 2000ms");
  EXPECT_EQ(backend::query_index(db).error().message,
            "integration backend error: Mail Envelope Index: unable to open database");
  auto argv = (*halyn_core::json::read<halyn_core::json::Json>(sqlite3.log().front()))["argv"];
  EXPECT_EQ(argv, (halyn_core::json::Json{"-readonly", "-batch", "-separator", "\x1f", "-cmd", ".timeout 1000",
                                          db.string(),
                                          "SELECT url,total_count,unread_count_adjusted_for_duplicates FROM mailboxes;"}));
}

}  // namespace envelope_index_test
