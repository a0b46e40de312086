// The app backends' own costs, in one run:
// (1) the Envelope Index merge of 5,000 mailboxes of one account (the count
//     map parsed from a synthetic index output, the fast listing as the Mail
//     script would give it), without the child processes; goal under 200 ms;
// (2) read_messages(limit 500, with bodies) on a chat.db of 500 messages with
//     400 KB archives (about 200 MB), its time and peak resident growth,
//     beside Python's sqlite3 module reading the same rows; goal: peak
//     growth under 1.5 times the size of sqlite3's JSON output;
// (3) a 5 MB Notes listing (28,000 notes) printed by an osascript double, from the run to
//     the parsed record, beside Python's json.loads of the same text
//     (bench/jxa_backends_bench.py).
// Figures are milliseconds, minimum and median. Needs a checking build with
// tests (-DHALYN_CHECKING_BUILD=ON -DHALYN_BUILD_TESTS=ON).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/integrations/apple/records.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/mail/envelope_index.hpp"
#include "halyn/integrations/messages/backend.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace bench {

namespace backend = halyn_integrations::mail::backend;
namespace json = halyn_core::json;

constexpr int kMailboxes = 5000;
constexpr int kRounds = 9;
constexpr int kReadRounds = 5;

std::string notes_listing() {
  json::Json notes = json::Json::array();
  for (int n = 0; notes.size() < 28000; ++n) {
    notes.push_back({{"id", fmt::format("x-coredata://note/{}", n)},
                     {"name", fmt::format("Meeting notes {} about the quarterly plan", n)},
                     {"folder", "Notes"},
                     {"modified", "Mon Jan 05 2026 10:00:00 GMT+0000 (Coordinated Universal Time)"}});
  }
  return json::write(json::Json{{"available", true}, {"backend", "notes_app"}, {"reason", nullptr}, {"notes", notes}});
}

constexpr int kChatMessages = 500;
constexpr int kArchiveBytes = 400000;
constexpr int kArchiveText = 60000;

// HOME/Library/Messages/chat.db: one chat of 500 messages whose archives
// hold a 60,000-character text and padding, 400,000 bytes each.
std::filesystem::path write_chat_db(const std::filesystem::path& home) {
  const auto dir = home / "Library" / "Messages";
  std::filesystem::create_directories(dir);
  // "streamtyped" ... "NSString" 0x01 "+" 0x81 and the text's 16-bit length.
  const std::string prefix = fmt::format("0B73747265616D7479706564814E53537472696E67012B81{:02X}{:02X}", kArchiveText & 0xFF,
                                         kArchiveText >> 8);
  const int padding = kArchiveBytes - static_cast<int>(prefix.size() / 2) - kArchiveText;
  const std::string sql = fmt::format(
      "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT, display_name TEXT, chat_identifier TEXT, "
      "last_read_message_timestamp INTEGER);"
      "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
      "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
      "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, handle_id INTEGER, is_from_me INTEGER, date "
      "INTEGER, attributedBody BLOB, text TEXT);"
      "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
      "INSERT INTO chat VALUES (1, 'chat-1', 'Bench', 'bench', 0);"
      "INSERT INTO handle VALUES (1, '+15550100');"
      "INSERT INTO chat_handle_join VALUES (1, 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO message SELECT i, 'msg-' || i, 1, i % 2, i * 1000000000, "
      "CAST(X'{1}' || replace(hex(zeroblob({2})), '0', 'a') || substr(hex(zeroblob({3})), 1, {3}) AS BLOB), NULL FROM n;"
      "INSERT INTO chat_message_join SELECT 1, ROWID FROM message;",
      kChatMessages, prefix, kArchiveText / 2, padding);
  halyn_core::ProcessSpec build;
  build.argv = {"sqlite3", (dir / "chat.db").string(), sql};
  auto built = halyn_core::default_process_runner().run_blocking(std::move(build));
  if (!built || !built->status.success()) std::abort();
  return dir / "chat.db";
}

int run() {
  // (1) The merge.
  std::string index;
  backend::IndexedMailboxListing fast;
  fast.available = true;
  fast.backend = "mail_app";
  for (int n = 0; n < kMailboxes; ++n) {
    const std::string full_name = fmt::format("Projects/Area {}/Box {}", n % 50, n);
    index += fmt::format("imap://account-1/{}\x1f{}\x1f{}\n", full_name, n, n % 7);
    backend::IndexedMailbox mailbox;
    mailbox.account_id = "ACCOUNT-1";
    mailbox.name = fmt::format("Box {}", n);
    mailbox.full_name = full_name;
    mailbox.unread = backend::kNotCounted;
    fast.mailboxes.push_back(std::move(mailbox));
  }
  const backend::CountMap counts = backend::parse_count_map(index);
  std::vector<std::function<void()>> merges = {[&] {
    auto merged = backend::merge_index_counts(fast, counts);
    if (!merged || merged->mailboxes.size() != static_cast<std::size_t>(kMailboxes)) std::abort();
  }};
  const auto merge = halyn_bench::interleaved_spreads(merges, kRounds)[0];

  // (2) The Messages history with 200 MB of archives.
  halyn_testing::ScratchDir home;
  halyn_testing::ScopedEnv home_env("HOME", home.path().string());
  const auto chat_db = write_chat_db(home.path());
  double read_peak_mb = 0;
  std::vector<std::function<void()>> reads = {[&] {
    const long before = halyn_bench::status_kb("VmRSS");
    halyn_bench::reset_peak();
    {
      auto listing = halyn_integrations::messages::read_messages({}, std::nullopt, kChatMessages, true);
      if (!listing.available || listing.messages.size() != kChatMessages ||
          listing.messages[0].text->size() != kArchiveText) {
        std::abort();
      }
    }
    read_peak_mb = std::max(read_peak_mb, static_cast<double>(halyn_bench::status_kb("VmHWM") - before) / 1024.0);
  }};
  const auto read = halyn_bench::interleaved_spreads(reads, kReadRounds)[0];

  // (3) A 5 MB reply through the runner.
  halyn_testing::FakeMacosTool osascript("osascript");
  const std::string listing = notes_listing();
  std::ofstream(osascript.dir() / "listing.json") << listing;
  osascript.script(json::write(json::Json::array({json::Json{{"stdout", listing}, {"stdin", "ignore"}}})));
  std::vector<std::function<void()>> replies = {[&] {
    auto reply = halyn_integrations::jxa::run<halyn_integrations::apple::NotesListing>("x", {"find"},
                                                                                       halyn_integrations::jxa::kTimeout);
    if (!reply || reply->notes.size() != 28000) std::abort();
  }};
  // Where the time goes: the reading alone, without the child.
  replies.push_back([&] {
    auto read = json::read<halyn_integrations::apple::NotesListing>(listing);
    if (!read || read->notes.size() != 28000) std::abort();
  });
  const auto spreads = halyn_bench::interleaved_spreads(replies, kRounds);
  const auto& reply = spreads[0];
  const std::string root = halyn_bench::source_root();
  const std::string python = halyn_bench::python_interpreter(root);
  const auto peer = halyn_bench::peer_seconds(fmt::format("'{}' '{}/bench/jxa_backends_bench.py' json '{}' {}", python,
                                                          root, (osascript.dir() / "listing.json").string(), kRounds));
  const auto sqlite_line = halyn_bench::run_peer(
      fmt::format("'{}' '{}/bench/jxa_backends_bench.py' sqlite '{}' {}", python, root, chat_db.string(), kReadRounds));
  std::optional<halyn_bench::Spread> sqlite_peer;
  double sqlite_peak_mb = 0, output_mb = 0;
  if (sqlite_line) {
    auto line = *json::parse(*sqlite_line);
    std::vector<double> seconds;
    for (const auto& each : line["seconds"]) seconds.push_back(each.get<double>());
    sqlite_peer = halyn_bench::spread_of(std::move(seconds));
    sqlite_peak_mb = line["peak_mb"].get<double>();
    output_mb = line["cli_output_mb"].get<double>();
  }

  fmt::print("{:<34} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "peer", "min",
             "median", "peer/ours", "");
  halyn_bench::print_peer_row("merge of 5000 mailboxes", merge, "(goal under 200 ms)", std::nullopt, 34);
  halyn_bench::print_peer_row("read_messages, 500 x 400 KB", read, "sqlite3 module", sqlite_peer, 34);
  fmt::print("  peak resident growth: ours {:.0f} MB, sqlite3 module {:.0f} MB; sqlite3 -json output {:.0f} MB, "
             "goal under {:.0f} MB (1.5 x)\n",
             read_peak_mb, sqlite_peak_mb, output_mb, 1.5 * output_mb);
  fmt::print("5 MB listing: {} bytes\n", listing.size());
  halyn_bench::print_peer_row("jxa::run to NotesListing", reply, "json.loads", peer, 34);
  halyn_bench::print_peer_row("  of which reading the text", spreads[1], "json.loads", peer, 34);
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
