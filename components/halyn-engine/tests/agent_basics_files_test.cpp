#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "agent_basics_fixture.hpp"

namespace halyn_engine::agent_basics {
namespace {

namespace fs = std::filesystem;

TEST_F(AgentBasicsTest, OnlyTheSevenExactNamesAreBuiltIn) {
  for (std::string name : {"read_files", "READ_FILE", "Read_File", "", "shell"}) {
    auto result = call(name, Json::object());
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind, ToolErrc::not_builtin) << name;
  }
}

TEST_F(AgentBasicsTest, FirstMissingRequiredParameterIsReported) {
  struct Case {
    std::string tool;
    Json parameters;
    std::string text;
  };
  const Case cases[] = {
      {"read_file", Json::object(), "missing 'path' parameter"},
      {"read_file", {{"path", 7}}, "missing 'path' parameter"},
      {"write_file", {{"content", "x"}}, "missing 'path' parameter"},
      {"write_file", {{"path", at("new")}, {"content", nullptr}}, "missing 'content' parameter"},
      {"edit_file", {{"path", at("f")}, {"new_text", "x"}}, "missing 'old_text' parameter"},
      {"edit_file", {{"path", at("f")}, {"old_text", "x"}}, "missing 'new_text' parameter"},
      {"find_files", {{"path", "."}}, "missing 'pattern' parameter"},
      {"grep_files", {{"pattern", 1}}, "missing 'pattern' parameter"},
      {"calculate", {{"expression", Json::array()}}, "missing 'expression' parameter"},
      {"calculate", Json::array(), "missing 'expression' parameter"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.tool, c.parameters), c.text) << c.tool << " " << c.parameters.dump();
  EXPECT_FALSE(fs::exists(scratch / "new"));
}

TEST_F(AgentBasicsTest, ReadFilePagesNumberedRows) {
  put_file(scratch / "three", "a\nb\nc\n");
  put_file(scratch / "ten", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
  put_file(scratch / "empty", "");
  struct Case {
    std::string name;
    Json extra;
    std::string content;
    std::string truncated;  // empty: none
    ReadState state;
  };
  const std::string ten = at("ten");
  const Case cases[] = {
      {"three", Json::object(), "     1\ta\n     2\tb\n     3\tc", "", ReadState::full},
      {"empty", Json::object(), "", "", ReadState::full},
      {"three", {{"offset", 1}, {"limit", 1}}, "     2\tb", "", ReadState::partial},
      {"three", {{"offset", 9}}, "", "", ReadState::partial},
      {"three", {{"limit", 0}}, "", "", ReadState::partial},
      {"three", {{"offset", "1"}}, "     1\ta\n     2\tb\n     3\tc", "", ReadState::full},
      {"three", {{"offset", 1.5}}, "     1\ta\n     2\tb\n     3\tc", "", ReadState::full},
      {"three", {{"offset", -1}}, "     1\ta\n     2\tb\n     3\tc", "", ReadState::full},
      {"ten", {{"max_output_bytes", 20}}, "     1\tl1\n     2\tl2",
       "showing lines 1-2 of 10; call read_file with offset=2 to read further", ReadState::partial},
      {"ten", {{"offset", 2}, {"max_output_bytes", 20}}, "     3\tl3\n     4\tl4",
       "showing lines 3-4 of 10; call read_file with offset=4 to read further", ReadState::partial},
      {"ten", {{"max_output_bytes", 5}}, "     ",
       "line 1 is longer than one read can show and was cut after 5 bytes; inspect it with shell (for example "
       "`cut -c` or python), or call read_file with offset=1 to continue after it",
       ReadState::unread},
  };
  for (const Case& c : cases) {
    SessionReadLedgers fresh;
    Json parameters = c.extra;
    parameters["path"] = at(c.name);
    auto result = call_as(fresh.ledger_for(std::nullopt), "read_file", parameters);
    ASSERT_TRUE(result) << parameters.dump() << ": " << result.error().message;
    EXPECT_EQ((*result)["content"], c.content) << parameters.dump();
    EXPECT_EQ(result->value("truncated", ""), c.truncated) << parameters.dump();
    EXPECT_EQ((*result)["path"], at(c.name));
    EXPECT_EQ((*result)["size_bytes"], fs::file_size(scratch / c.name));
    EXPECT_EQ((*result)["total_lines"], c.name == "ten" ? 10 : c.name == "three" ? 3 : 0);
    ReadState state = fresh.ledger_for(std::nullopt)->check(at(c.name), file_text(scratch / c.name));
    // A cut first row records the text with no line seen.
    EXPECT_EQ(state, c.state == ReadState::unread ? ReadState::partial : c.state) << parameters.dump();
    if (c.state == ReadState::unread) {
      EXPECT_TRUE(fresh.ledger_for(std::nullopt)->lines_seen(at(c.name), file_text(scratch / c.name)).empty());
    }
  }
}

TEST_F(AgentBasicsTest, ACutRowEndsOnACharacterBoundary) {
  put_file(scratch / "wide", "ab\xc3\xa9z\n");  // row: 6 + TAB + "ab" then a two-byte character
  auto result = call("read_file", {{"path", at("wide")}, {"max_output_bytes", 10}});
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["content"], "     1\tab");
  EXPECT_TRUE((*result)["truncated"].get<std::string>().find("cut after 9 bytes") != std::string::npos);
}

TEST_F(AgentBasicsTest, ReadFileFailureIsTheSubstratesText) {
  EXPECT_EQ(failure("read_file", {{"path", at("none")}}),
            "failed to read file '" + at("none") + "': No such file or directory (os error 2)");
}

TEST_F(AgentBasicsTest, WriteFileCreatesThenNeedsAFullReadFromOtherSessions) {
  auto created = call("write_file", {{"path", at("new/f.txt")}, {"content", "one\n"}});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(*created, Json({{"append", false}, {"bytes_written", 4}, {"path", at("new/f.txt")}}));
  EXPECT_EQ(session->check(at("new/f.txt"), "one\n"), ReadState::full);
  ASSERT_TRUE(call("write_file", {{"path", at("new/f.txt")}, {"content", "two\n"}}));
  auto refused = call_as(other_session, "write_file", {{"path", at("new/f.txt")}, {"content", "three\n"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, read_first_error(at("new/f.txt"), "overwriting"));
  EXPECT_EQ(file_text(scratch / "new/f.txt"), "two\n");
}

// Both sessions find no file; the mutation lock makes the second one see the
// first one's file, which it has never read, whichever comes first.
TEST_F(AgentBasicsTest, TwoSessionsCreatingOneFileDoNotBothSucceed) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (int round = 0; round < 20; ++round) {
    std::string path = at("race" + std::to_string(round));
    auto [first, second] = halyn_core::block_on(
        execute_inner(local, "write_file", {{"path", path}, {"content", "first"}}, session) &&
        execute_inner(local, "write_file", {{"path", path}, {"content", "second"}}, other_session));
    ASSERT_NE(first.has_value(), second.has_value()) << round;
    const auto& refused = first ? second : first;
    EXPECT_EQ(refused.error().message, read_first_error(path, "overwriting"));
    EXPECT_EQ(file_text(path), first ? "first" : "second");
  }
}

TEST_F(AgentBasicsTest, AppendNeedsAFullReadAndCountsTheAppendedPart) {
  put_file(scratch / "log", "a\nb\n");
  EXPECT_EQ(failure("write_file", {{"path", at("log")}, {"content", "c\n"}, {"append", true}}),
            read_first_error(at("log"), "appending to"));
  ASSERT_TRUE(call("read_file", {{"path", at("log")}, {"limit", 1}}));
  EXPECT_EQ(failure("write_file", {{"path", at("log")}, {"content", "c\n"}, {"append", true}}),
            full_read_error(at("log"), "appending to"));
  ASSERT_TRUE(call("read_file", {{"path", at("log")}}));
  auto appended = call("write_file", {{"path", at("log")}, {"content", "c\n"}, {"append", true}});
  ASSERT_TRUE(appended);
  EXPECT_EQ((*appended)["bytes_written"], 2);
  EXPECT_EQ((*appended)["append"], true);
  EXPECT_EQ(file_text(scratch / "log"), "a\nb\nc\n");
  put_file(scratch / "log", "changed\n");
  EXPECT_EQ(failure("write_file", {{"path", at("log")}, {"content", "x"}}), stale_error(at("log")));
}

TEST_F(AgentBasicsTest, WriteFileOnADirectoryCannotModifyIt) {
  fs::create_directory(scratch / "dir");
  std::string text = failure("write_file", {{"path", at("dir")}, {"content", "x"}});
  EXPECT_TRUE(text.starts_with("cannot modify existing file '" + at("dir") + "' because it cannot be read as UTF-8: "
                               "failed to read file '" + at("dir") + "': "))
      << text;
}

TEST_F(AgentBasicsTest, PartialReadAllowsAUniqueEditButNotReplaceAll) {
  put_file(scratch / "f", "alpha\nbeta\ngamma\ndelta\n");
  ASSERT_TRUE(call("read_file", {{"path", at("f")}, {"offset", 1}, {"limit", 1}}));
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", "a"}, {"new_text", "b"}, {"replace_all", true}}),
            full_read_error(at("f"), "replacing every occurrence in"));
  auto edited = call("edit_file", {{"path", at("f")}, {"old_text", "beta"}, {"new_text", "b1\nb2"}});
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(*edited, Json({{"diff_summary", "replaced 1 lines with 2 lines"},
                           {"path", at("f")},
                           {"removed_display_line_numbers", false},
                           {"replacements", 1}}));
  std::string now = "alpha\nb1\nb2\ngamma\ndelta\n";
  EXPECT_EQ(file_text(scratch / "f"), now);
  // The seen line moved with the edit and became the two new lines.
  EXPECT_EQ(session->lines_seen(at("f"), now), (std::vector<LineRange>{{1, 3}}));
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", "x"}, {"new_text", "y"}}),
            "old_text not found in '" + at("f") + "'");
}

TEST_F(AgentBasicsTest, EditNeedsAReadAndNonEmptyOldText) {
  put_file(scratch / "f", "x\n");
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", "x"}, {"new_text", "y"}}),
            read_first_error(at("f"), "editing"));
  ASSERT_TRUE(call("read_file", {{"path", at("f")}}));
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", ""}, {"new_text", "y"}}),
            "old_text must be non-empty \u2014 pass the exact existing text to replace (use write_file to replace a "
            "whole file)");
  put_file(scratch / "f", "z\n");
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", "z"}, {"new_text", "y"}}), stale_error(at("f")));
}

TEST_F(AgentBasicsTest, PastedRowPrefixesAreStrippedOnlyForSeenLines) {
  put_file(scratch / "f", "one\ntwo\nthree\nfour\n");
  ASSERT_TRUE(call("read_file", {{"path", at("f")}, {"limit", 2}}));
  auto edited = call("edit_file", {{"path", at("f")}, {"old_text", "     1\tone\n     2\ttwo"}, {"new_text", "1-2"}});
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ((*edited)["removed_display_line_numbers"], true);
  EXPECT_EQ(file_text(scratch / "f"), "1-2\nthree\nfour\n");
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", "     3\tfour"}, {"new_text", "4"}}),
            "old_text not found in '" + at("f") +
                "' \u2014 old_text looks like it includes read_file's line-number prefixes; strip them and retry");
}

TEST_F(AgentBasicsTest, LineFeedOnlyTextMatchesCarriageReturnLines) {
  put_file(scratch / "dos", "a\r\nb\r\nc\r\n");
  ASSERT_TRUE(call("read_file", {{"path", at("dos")}}));
  auto edited = call("edit_file", {{"path", at("dos")}, {"old_text", "a\nb\n"}, {"new_text", "x\r\ny\nz\n"}});
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(file_text(scratch / "dos"), "x\r\ny\r\nz\r\nc\r\n");
  EXPECT_EQ(session->check(at("dos"), file_text(scratch / "dos")), ReadState::full);
}

TEST_F(AgentBasicsTest, IndentationNearMissShowsTheOneSeenBlock) {
  const std::string block = "    if x:\n        go()\n";
  put_file(scratch / "one", "start\n" + block + "end\n");
  put_file(scratch / "two", block + "mid\n" + block);
  put_file(scratch / "unseen", "start\n" + block + "end\n");
  ASSERT_TRUE(call("read_file", {{"path", at("one")}}));
  ASSERT_TRUE(call("read_file", {{"path", at("two")}}));
  ASSERT_TRUE(call("read_file", {{"path", at("unseen")}, {"limit", 1}}));
  Json edit = {{"old_text", "if x:\n    go()\n"}, {"new_text", "if y:\n    go()\n"}};
  edit["path"] = at("one");
  EXPECT_EQ(failure("edit_file", edit),
            "old_text not found in '" + at("one") +
                "'\nOne block matches after ignoring leading indentation or line endings. No edit was applied. "
                "Inspect this block and retry with exact old_text, preserving the intended indentation in new_text.\n"
                "----- exact existing block -----\n" +
                block + "\n----- end of block -----");
  for (std::string name : {"two", "unseen"}) {
    edit["path"] = at(name);
    EXPECT_EQ(failure("edit_file", edit), "old_text not found in '" + at(name) + "'") << name;
  }
}

TEST_F(AgentBasicsTest, SeveralOccurrencesNeedReplaceAll) {
  put_file(scratch / "f", "x = 1\ny = 1\n");
  ASSERT_TRUE(call("read_file", {{"path", at("f")}}));
  EXPECT_EQ(failure("edit_file", {{"path", at("f")}, {"old_text", "= 1"}, {"new_text", "= 2"}}),
            "old_text found 2 times in '" + at("f") +
                "' and must match uniquely \u2014 pass `replace_all: true` to replace every occurrence, or add "
                "surrounding context to old_text so it matches one place");
  auto edited = call("edit_file", {{"path", at("f")}, {"old_text", "= 1"}, {"new_text", "= 2"}, {"replace_all", true}});
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["replacements"], 2);
  EXPECT_EQ(file_text(scratch / "f"), "x = 2\ny = 2\n");
}

TEST(AgentBasicsHelpers, UnnumberedReadText) {
  const std::string text = "a\nb\r\nc";
  struct Case {
    std::string old_text;
    std::optional<TextSpan> expected;
  };
  const Case cases[] = {
      {"     1\ta\n     2\tb\r\n", TextSpan{"a\nb\r\n", 0, 2}},
      {"     2\tb\r\n     3\tc", TextSpan{"b\r\nc", 1, 3}},
      {"     2\tb\n", std::nullopt},      // the carriage return is part of the line
      {"     1\ta\n     3\tc", std::nullopt},  // numbers must follow each other
      {"1\ta", std::nullopt},              // not a padded field
      {"     0\ta", std::nullopt},
      {"     4\tx", std::nullopt},
      {"a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = unnumbered_read_text(text, c.old_text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.old_text;
    if (got) {
      EXPECT_EQ(got->text, c.expected->text);
      EXPECT_EQ(got->start_line, c.expected->start_line);
      EXPECT_EQ(got->end_line, c.expected->end_line);
    }
  }
  EXPECT_TRUE(looks_like_pasted_line_number("    12\tx"));
  EXPECT_TRUE(looks_like_pasted_line_number("7\t"));
  EXPECT_FALSE(looks_like_pasted_line_number("  \tx"));
  EXPECT_FALSE(looks_like_pasted_line_number("12 \tx"));
}

TEST(AgentBasicsHelpers, IndentationHintLimits) {
  std::string thirteen;
  for (int i = 0; i < 13; ++i) thirteen += "x\n";
  EXPECT_FALSE(indentation_hint(thirteen, thirteen));
  EXPECT_FALSE(indentation_hint("  \n", "\n"));
  EXPECT_FALSE(indentation_hint("  " + std::string(3000, 'y'), std::string(3000, 'y')));
  EXPECT_FALSE(indentation_hint(std::string(5000, ' ') + "a\n", "a"));  // the block is too large
  EXPECT_TRUE(indentation_hint(std::string(4000, ' ') + "a\n", "a"));
  auto hint = indentation_hint("  a\r\n  b\r\nc", "a\nb");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->text, "  a\r\n  b");
  EXPECT_EQ(hint->start_line, 0u);
  EXPECT_EQ(hint->end_line, 2u);
}

// A write cut short by the file-size limit fails in a child process of its
// own; the parent then sees the old file whole and the ledger as it was.
TEST_F(AgentBasicsTest, FailedWriteLeavesFileAndLedgerAsTheyWere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string old_content(100, 'o');
  put_file(scratch / "f", old_content);
  auto child = [&] {
      ::signal(SIGXFSZ, SIG_IGN);
      ASSERT_TRUE(call("read_file", {{"path", at("f")}}));
      struct rlimit limit {.rlim_cur = 512, .rlim_max = 512};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto written = call("write_file", {{"path", at("f")}, {"content", std::string(4096, 'n')}});
      bool ok = !written && written.error().message.starts_with("failed to write file '" + at("f") + "': ") &&
                session->check(at("f"), old_content) == ReadState::full &&
                session->check(at("f"), std::string(4096, 'n')) == ReadState::stale;
      std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(file_text(scratch / "f"), old_content);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"f"});
}

// A NUL byte would end the path at open ("a.txt\0/../outside/secret.txt"
// opening a.txt) while the message and the ledger's key keep the whole text:
// every tool refuses such a path and touches nothing.
TEST_F(AgentBasicsTest, APathHoldingNulIsRefusedByEveryTool) {
  put_file(scratch / "a.txt", "kept\n");
  put_file(scratch / "outside/secret.txt", "secret\n");
  const std::string nul(1, '\0');
  const std::string file = at("a.txt") + nul + "/../outside/secret.txt";
  const std::string dir = scratch.path().string() + nul + "/outside";
  const std::string refused = "path contains a NUL byte";
  struct Case {
    std::string tool;
    Json parameters;
    std::string text;
  };
  const Case cases[] = {
      {"read_file", {{"path", file}}, "failed to read file '" + file + "': " + refused},
      {"write_file", {{"path", file}, {"content", "x"}},
       "cannot determine whether '" + file + "' is safe to create: failed to inspect '" + file + "': " + refused},
      {"edit_file", {{"path", file}, {"old_text", "kept"}, {"new_text", "gone"}},
       "failed to read file '" + file + "': " + refused},
      {"list_dir", {{"path", dir}}, "failed to read dir '" + dir + "': " + refused},
      {"find_files", {{"path", dir}, {"pattern", "*.txt"}}, "failed to read dir '" + dir + "': " + refused},
      {"grep_files", {{"path", dir}, {"pattern", "secret"}}, "failed to read dir '" + dir + "': " + refused},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.tool, c.parameters), c.text) << c.tool;
  EXPECT_EQ(file_text(scratch / "a.txt"), "kept\n");
  EXPECT_EQ(session->check(file, "kept\n"), ReadState::unread);
}

}  // namespace
}  // namespace halyn_engine::agent_basics
