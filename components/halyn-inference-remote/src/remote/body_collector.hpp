// A streamed body gathered whole, for the request paths that time the
// response head apart from the body: the head is noted (and, given a phase
// clock, moves it on to the body phase) and every chunk appended. It holds
// whatever comes: its request sets the cap (wire/reply_caps.hpp).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "halyn/core/clock.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/remote/phase_wait.hpp"

namespace halyn_inference::remote::detail {

class BodyCollector final : public halyn_http::HttpBodySink {
 public:
  BodyCollector() = default;
  BodyCollector(PhaseClock& clock, std::string_view body_phase) : clock_(&clock), body_phase_(body_phase) {}

  boost::asio::awaitable<void> head(const halyn_http::HttpResponse&) override {
    head_seen_ = true;
    if (clock_ != nullptr) clock_->begin(body_phase_, halyn_core::steady_clock_source().now());
    co_return;
  }
  boost::asio::awaitable<void> chunk(std::string_view bytes) override {
    body_.append(bytes);
    co_return;
  }

  bool head_seen() const { return head_seen_; }
  std::string take_body() { return std::move(body_); }

 private:
  PhaseClock* clock_ = nullptr;
  std::string_view body_phase_;
  bool head_seen_ = false;
  std::string body_;
};

}  // namespace halyn_inference::remote::detail
