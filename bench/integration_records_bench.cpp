// The Mail listing of 10,000 messages as the bridges handle it: the reply
// text read into its record, then written for Python as a value whose
// objects have sorted keys, turned into compact text. Beside it, in the same
// run, the Python peer bench/integration_records_bench.py reads the same text
// with json.loads and writes it with json.dumps(sort_keys=True, compact
// separators): the floor. Figures are milliseconds per operation, minimum
// and median over rounds taken in turn; the ratio is the floor's time over
// ours. Goal: the whole round trip no slower than the floor.
#include <unistd.h>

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
#include "halyn/integrations/mail/records.hpp"

namespace bench {

namespace json = halyn_core::json;
using halyn_integrations::mail::MessageListing;

constexpr int kRounds = 15;
constexpr int kMessages = 10'000;

// A reply of `count` messages of about 500 bytes each, with bodies, the
// fields in the order the script prints them.
std::string listing_text(int count) {
  std::string out = R"({"available":true,"backend":"mail_app","reason":null,"messages":[)";
  for (int n = 0; n < count; ++n) {
    if (n > 0) out += ',';
    out += fmt::format(
        R"({{"id":"mailapp:YWNjb3VudC0{0}:bWVzc2FnZS0{1}","message_id":"<{1}.{0}@mail.example.com>",)"
        R"("account_id":"account-{0}","mailbox":"INBOX/Projects","subject":"Status of item {1} this week",)"
        R"("sender":"Sam Example <sam{0}@example.com>","recipients":["me@example.com","team{0}@example.com"],)"
        R"("date_received":"2024-01-{2:02}T{3:02}:{4:02}:05.{5:03}Z","read":{6},)"
        R"("preview":"Hello, here is the update on item {1}: the review is done and the next step is planned.",)"
        R"("body":"Hello,\n\nhere is the update on item {1}: the review is done and the next step is planned for )"
        R"(Thursday.\n\nRegards,\nSam"}})",
        n % 7, n, 1 + n % 28, n % 24, n % 60, n % 1000, n % 3 == 0 ? "true" : "false");
  }
  return out + "]}";
}

struct Peer {
  halyn_bench::Spread loads, dumps, both;
};

halyn_bench::Spread seconds_spread(const json::Json& seconds) {
  std::vector<double> values;
  for (const auto& s : seconds) values.push_back(s.get<double>());
  return halyn_bench::spread_of(std::move(values));
}

std::optional<Peer> python_peer(const std::string& text) {
  const auto path =
      std::filesystem::temp_directory_path() / fmt::format("halyn_integration_records_bench.{}.json", ::getpid());
  std::ofstream(path, std::ios::binary) << text;
  const std::string root = halyn_bench::source_root();
  const std::optional<std::string> output =
      halyn_bench::run_peer(fmt::format("'{}' '{}/bench/integration_records_bench.py' '{}' {}",
                                        halyn_bench::python_interpreter(root), root, path.string(), kRounds));
  std::filesystem::remove(path);
  if (!output) return std::nullopt;
  auto line = json::parse(*output);
  if (!line) return std::nullopt;
  return Peer{seconds_spread((*line)["loads"]), seconds_spread((*line)["dumps"]), seconds_spread((*line)["both"])};
}

std::string python_text(const MessageListing& listing) { return json::write(json::to_value(listing)); }

void print_row(const char* what, const halyn_bench::Spread& ours, const char* peer_what,
               const std::optional<halyn_bench::Spread>& peer) {
  halyn_bench::print_peer_row(what, ours, peer_what, peer, 30);
}

int run() {
  const std::string text = listing_text(kMessages);
  const MessageListing listing = *json::read<MessageListing>(text);
  if (listing.messages.size() != static_cast<std::size_t>(kMessages)) std::abort();
  const std::size_t written_size = python_text(listing).size();

  std::vector<std::function<void()>> runs = {
      [&] {
        if (!json::read<MessageListing>(text)) std::abort();
      },
      [&] {
        if (python_text(listing).size() != written_size) std::abort();
      },
      [&] {
        auto read = json::read<MessageListing>(text);
        if (!read || python_text(*read).size() != written_size) std::abort();
      },
  };
  const auto ours = halyn_bench::interleaved_spreads(runs, kRounds);
  const std::optional<Peer> peer = python_peer(text);
  const auto peer_of = [&](auto pick) { return peer ? std::optional(pick(*peer)) : std::nullopt; };

  fmt::print("MessageListing of {} messages: {} bytes read, {} bytes written\n", kMessages, text.size(),
             written_size);
  fmt::print("{:<30} {:>9} {:>9}   {:<26} {:>9} {:>9}   {:>7} {:>7}\n", "ms per operation", "min", "median", "floor",
             "min", "median", "floor/ours", "");
  print_row("read MessageListing", ours[0], "json.loads", peer_of([](const Peer& p) { return p.loads; }));
  print_row("write for Python (sorted)", ours[1], "json.dumps(sort_keys)", peer_of([](const Peer& p) { return p.dumps; }));
  print_row("read and write", ours[2], "loads and dumps", peer_of([](const Peer& p) { return p.both; }));
  return 0;
}

}  // namespace bench

int main() { return bench::run(); }
