// A secret request header leaves no copy in this process's memory once the
// exchange is over and the client is gone: not in the request libcurl wrote,
// not in the header lines handed to it, wherever that memory went back to.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "halyn/core/runtime.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/testing/fake_http.hpp"

namespace secret_header_memory_test {

using halyn_core::SecretText;
using halyn_http::HttpClient;
using halyn_http::HttpClientOptions;
using halyn_http::HttpRequest;
using halyn_testing::FakeHttp;

constexpr std::size_t kSecretLength = 64;

// A secret whose value the test never holds as plain bytes: `reversed`
// receives its random part backwards, which is what the scan looks for.
SecretText random_bearer(std::string& reversed) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string value;
  value.reserve(7 + kSecretLength);  // no reallocation leaves a copy behind
  value += "Bearer ";
  reversed.clear();
  for (std::size_t i = 0; i < kSecretLength; ++i) {
    const char c = kAlphabet[pick(random)];
    value += c;
    reversed.insert(reversed.begin(), c);
  }
  return SecretText(std::move(value));
}

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string name;
};

// Writable private memory: the heaps, the anonymous maps of malloc's arenas
// and of thread stacks. A sanitizer's shadow (terabytes, reserved) is left out.
std::vector<Mapping> writable_mappings() {
  constexpr std::uintptr_t kLargest = std::uintptr_t{1} << 34;
  std::vector<Mapping> out;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
    if (!name.empty() && name.front() != '[') continue;
    const auto dash = range.find('-');
    Mapping m{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16), name};
    if (m.end - m.start <= kLargest) out.push_back(std::move(m));
  }
  return out;
}

// The places in writable memory where the bytes of `reversed`, read
// backwards, stand. The scan's own buffer is mapped apart and skipped.
std::vector<std::string> places_holding(const std::string& reversed) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::size_t overlap = reversed.size() - 1;
  void* mapped = ::mmap(nullptr, kChunk + overlap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return {"no memory for the scan"};
  char* buffer = static_cast<char*>(mapped);
  const auto own = reinterpret_cast<std::uintptr_t>(buffer);
  std::vector<std::string> found;
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) found.push_back("/proc/self/mem cannot be read");
  for (const Mapping& m : mem < 0 ? std::vector<Mapping>{} : writable_mappings()) {
    if (m.start == own) continue;
    for (std::uintptr_t at = m.start; at < m.end; at += kChunk) {
      const std::size_t want = std::min<std::uintptr_t>(kChunk + overlap, m.end - at);
      const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const char* end = buffer + got;
      for (const char* hit = buffer;
           (hit = std::search(hit, end, reversed.rbegin(), reversed.rend())) != end; ++hit) {
        if (static_cast<std::size_t>(hit - buffer) >= kChunk) break;  // the next chunk's
        std::ostringstream place;
        place << std::hex << at + static_cast<std::uintptr_t>(hit - buffer) << " in " << std::hex << m.start << " "
              << (m.name.empty() ? "(anonymous)" : m.name);
        found.push_back(place.str());
      }
    }
  }
  if (mem >= 0) ::close(mem);
  ::munmap(mapped, kChunk + overlap);
  return found;
}

// A request sent three times with one secret, over TLS or not.
struct Exchange {
  const char* what;
  bool https;
  const char* method;
  const char* path;
};

TEST(SecretHeaderMemory, NoCopyOfTheSecretOutlivesTheClient) {
  FakeHttp& server = FakeHttp::fresh();
  server.script({{"GET /plain", {{"body", "ok"}}},
                 {"POST /plain", {{"body", "ok"}}},
                 {"GET /moved", {{"redirect", "/plain"}}},
                 {"GET /busy", {{"status", 503}, {"headers", {{"Retry-After", "1"}}}}}});
  const Exchange cases[] = {
      {"GET over HTTP", false, "GET", "/plain"},
      {"POST over HTTPS", true, "POST", "/plain"},
      {"a redirect followed to the same origin", false, "GET", "/moved"},
      {"an answer that asks for a retry", false, "GET", "/busy"},
  };
  for (const Exchange& c : cases) {
    std::string reversed;
    {
      const SecretText bearer = random_bearer(reversed);
      HttpClient client{HttpClientOptions{.ca_bundle = server.ca_bundle()}};
      // The same secret sent again, as a caller that retries does.
      for (int attempt = 0; attempt < 3; ++attempt) {
        HttpRequest request;
        request.url = (c.https ? server.https_url() : server.http_url()) + c.path;
        request.method = c.method;
        request.body = c.method == std::string_view("POST") ? "{}" : "";
        request.follow_redirects = true;
        request.deadlines.total = std::chrono::seconds(120);
        request.secret_header("Authorization", bearer);
        auto answer = client.send_blocking(std::move(request));
        ASSERT_TRUE(answer) << c.what << ": " << answer.error().message;
      }
    }
    const std::vector<std::string> places = places_holding(reversed);
    EXPECT_TRUE(places.empty()) << c.what << ": " << places.size() << " copies, the first at " << places.front();
  }
}

}  // namespace secret_header_memory_test
