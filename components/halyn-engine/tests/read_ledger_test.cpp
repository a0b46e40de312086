#include "halyn/engine/read_ledger.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace halyn_engine::agent_basics {
namespace {

using Ranges = std::vector<LineRange>;

class ReadLedgerTest : public ::testing::Test {
 protected:
  SessionReadLedgers ledgers;
  ReadLedger& ledger = *ledgers.ledger_for(std::nullopt);
};

TEST_F(ReadLedgerTest, StatesFollowTheRecordedText) {
  EXPECT_EQ(ledger.check("p", "t"), ReadState::unread);
  EXPECT_FALSE(ledger.record_lines("p", "t", 0, 10, 25));
  EXPECT_EQ(ledger.check("p", "t"), ReadState::partial);
  EXPECT_EQ(ledger.check("p", "other"), ReadState::stale);
  EXPECT_TRUE(ledger.record_lines("p", "t", 10, 25, 25));
  EXPECT_EQ(ledger.check("p", "t"), ReadState::full);
}

TEST_F(ReadLedgerTest, TouchingRangesMergeIntoAFullRead) {
  EXPECT_FALSE(ledger.record_lines("p", "t", 0, 5, 20));
  EXPECT_TRUE(ledger.record_lines("p", "t", 5, 20, 20));
  EXPECT_TRUE(ledger.record_lines("p", "t", 3, 4, 20));
  EXPECT_EQ(ledger.lines_seen("p", "t"), (Ranges{{0, std::numeric_limits<std::uint64_t>::max()}}));
  EXPECT_EQ(ledger.lines_seen("p", "other"), Ranges{});
}

TEST_F(ReadLedgerTest, RangesStaySortedAndMerged) {
  ledger.record_lines("p", "t", 10, 12, 30);
  ledger.record_lines("p", "t", 2, 4, 30);
  ledger.record_lines("p", "t", 3, 6, 30);
  ledger.record_lines("p", "t", 12, 12, 30);
  EXPECT_EQ(ledger.lines_seen("p", "t"), (Ranges{{2, 6}, {10, 12}}));
}

TEST_F(ReadLedgerTest, EmptyTextAndEmptyRanges) {
  EXPECT_TRUE(ledger.record_lines("e", "", 0, 0, 0));
  EXPECT_EQ(ledger.check("e", ""), ReadState::full);
  ledger.record_seen("e", "", {});
  EXPECT_EQ(ledger.check("e", ""), ReadState::partial);
  ledger.record_seen("t", "a\nb\n", {});
  EXPECT_EQ(ledger.check("t", "a\nb\n"), ReadState::partial);
}

TEST_F(ReadLedgerTest, AnEmptyRangeStillStartsAfreshForANewText) {
  ledger.record_lines("p", "old", 0, 1, 1);
  EXPECT_FALSE(ledger.record_lines("p", "new", 4, 4, 9));
  EXPECT_EQ(ledger.check("p", "new"), ReadState::partial);
  EXPECT_EQ(ledger.lines_seen("p", "new"), Ranges{});
}

TEST_F(ReadLedgerTest, RecordSeenCutsRangesAtTheEndOfTheText) {
  ledger.record_seen("p", "a\nb\nc", {{2, 9}, {0, 1}});
  EXPECT_EQ(ledger.lines_seen("p", "a\nb\nc"), (Ranges{{0, 1}, {2, 3}}));
  ledger.record_seen("p", "a\nb\nc", {{0, 2}, {1, 40}});
  EXPECT_EQ(ledger.check("p", "a\nb\nc"), ReadState::full);
  ledger.record("p", "a\nb\nc", false);
  EXPECT_EQ(ledger.check("p", "a\nb\nc"), ReadState::partial);
}

TEST(ReadLedgerKeys, LexicalNormalisation) {
  struct Case {
    std::string path;
    std::string key;
  };
  for (const Case& c : {Case{"./a//b.txt", "a/b.txt"}, Case{"a/b.txt/", "a/b.txt"}, Case{"a/./b.txt", "a/b.txt"},
                        Case{"/x/a/b.txt", "/x/a/b.txt"}, Case{"a/../b", "a/../b"}, Case{"//x///y", "/x/y"},
                        Case{"", "."}, Case{"./", "."}, Case{"/", "/"}, Case{"bad\xff", "bad\ufffd"}}) {
    EXPECT_EQ(ReadLedger::normalize_key(c.path), c.key) << c.path;
  }
}

TEST(ReadLedgerKeys, LineCounts) {
  struct Case {
    std::string text;
    std::uint64_t lines;
  };
  for (const Case& c : {Case{"", 0}, Case{"a", 1}, Case{"a\n", 1}, Case{"\n\n", 2}, Case{"a\r\nb", 2}}) {
    EXPECT_EQ(line_count(c.text), c.lines) << c.text;
  }
}

TEST(ReadLedgerSessions, SessionsShareMutationLocksOnly) {
  SessionReadLedgers ledgers;
  EXPECT_EQ(ledgers.ledger_for(std::nullopt), ledgers.ledger_for(std::nullopt));
  auto one = ledgers.ledger_for("one");
  auto two = ledgers.ledger_for("two");
  EXPECT_NE(one, two);
  EXPECT_EQ(one, ledgers.ledger_for("one"));
  one->record("./a//b.txt", "t", true);
  EXPECT_EQ(one->check("a/b.txt", "t"), ReadState::full);
  EXPECT_EQ(two->check("a/b.txt", "t"), ReadState::unread);
  EXPECT_EQ(one->mutation_lock("a/b.txt"), two->mutation_lock("./a/b.txt"));
  EXPECT_NE(one->mutation_lock("a/b.txt"), one->mutation_lock("/a/b.txt"));
}

TEST(ShiftSeenLines, CarriesRangesOverAnEdit) {
  struct Case {
    Ranges ranges;
    std::uint64_t a, b, c;
    Ranges shifted;
  };
  const Case cases[] = {
      {{{0, 10}}, 4, 5, 7, {{0, 4}, {7, 12}, {4, 7}}},
      {{{0, 3}}, 5, 6, 6, {{0, 3}}},
      {{{8, 12}}, 2, 6, 3, {{5, 9}}},
      {{{0, 2}, {3, 5}}, 2, 4, 2, {{0, 2}, {2, 3}}},
      {{}, 0, 1, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shift_seen_lines(c.ranges, c.a, c.b, c.c), c.shifted) << c.a << " " << c.b << " " << c.c;
  }
}

TEST(SeenCovers, OneRangeMustHoldTheWholeSpan) {
  EXPECT_FALSE(seen_covers({}, 0, 0));
  EXPECT_TRUE(seen_covers({{0, 4}, {6, 9}}, 6, 9));
  EXPECT_FALSE(seen_covers({{0, 4}, {4, 9}}, 3, 5));
}

TEST(ReadLedgerTexts, GuideTheAgent) {
  EXPECT_EQ(stale_error("/w/a.txt"), "'/w/a.txt' changed since you last read it \u2014 re-read it and retry");
  EXPECT_EQ(read_first_error("/w/a.txt", "editing"),
            "you must read '/w/a.txt' before editing it \u2014 call read_file first");
  EXPECT_TRUE(full_read_error("/w/a.txt", "overwriting")
                  .starts_with("you must read the full current content of '/w/a.txt' before overwriting it \u2014 "
                               "call read_file without offset or limit first;"));
}

}  // namespace
}  // namespace halyn_engine::agent_basics
