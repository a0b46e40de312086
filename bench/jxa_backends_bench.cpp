// The app backends' own costs, in one run:
// (1) the Envelope Index merge of 5,000 mailboxes of one account (the count
//     map parsed from a synthetic index output, the fast listing as the Mail
//     script would give it), without the child processes; goal under 200 ms;
// (2) a 5 MB Notes listing (28,000 notes) printed by an osascript double, from the run to
//     the parsed record, beside Python's json.loads of the same text
//     (bench/jxa_backends_bench.py).
// Figures are milliseconds, minimum and median. Needs a checking build with
// tests (-DHALYN_CHECKING_BUILD=ON -DHALYN_BUILD_TESTS=ON).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_peer.hpp"
#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/apple/records.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/mail/envelope_index.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace bench {

namespace backend = halyn_integrations::mail::backend;
namespace json = halyn_core::json;

constexpr int kMailboxes = 5000;
constexpr int kRounds = 9;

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

  // (2) A 5 MB reply through the runner.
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
  const auto peer = halyn_bench::peer_seconds(fmt::format("'{}' '{}/bench/jxa_backends_bench.py' '{}' {}",
                                                          halyn_bench::python_interpreter(root), root,
                                                          (osascript.dir() / "listing.json").string(), kRounds));

  fmt::print("{:<34} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms", "min", "median", "peer", "min",
             "median", "peer/ours", "");
  halyn_bench::print_peer_row("merge of 5000 mailboxes", merge, "(goal under 200 ms)", std::nullopt, 34);
  fmt::print("5 MB listing: {} bytes\n", listing.size());
  halyn_bench::print_peer_row("jxa::run to NotesListing", reply, "json.loads", peer, 34);
  halyn_bench::print_peer_row("  of which reading the text", spreads[1], "json.loads", peer, 34);
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
