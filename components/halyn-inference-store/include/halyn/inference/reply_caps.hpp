// The largest reply bodies the inference family holds whole in memory. Every
// request whose answer is gathered before it is read sets one of these as
// its `max_response_bytes`: a peer that sends without end, or far past any
// real answer, then fails that one request at once with the cap's text
// (halyn-http's body_too_large, not retried) instead of growing the process
// until the system kills it. A body handed on piece by piece as it arrives
// is bounded by the HTTP client's stream buffer instead and has no cap.
//
// Each cap sits far above the largest real answer of its kind, so reaching
// one always means a broken or hostile peer.
//
// Thread-safety: the caps are constants; the test limit is one process-wide
// atomic.
#pragma once

#include <cstdint>

namespace halyn_inference::reply_caps {

// A generate reply: a completion's JSON, or an event stream folded once it
// ended. A model's whole output window with its tool calls and reasoning is
// a few megabytes; this leaves room for a hundredfold more, while one reply
// at the cap, with its parsed form beside it, is still memory a process can
// spare.
inline constexpr std::uint64_t kGenerateReplyCap = std::uint64_t{256} << 20;

// The maker's identity answers (the organisation, the session): JSON objects
// of a few hundred bytes.
inline constexpr std::uint64_t kIdentityReplyCap = std::uint64_t{4} << 20;

// A local model server's answer to the pool's readiness probe: the list of
// the one model it serves, under a kilobyte.
inline constexpr std::uint64_t kServerProbeReplyCap = std::uint64_t{4} << 20;

// A model hub's account of one repository with its list of files: about a
// hundred bytes a file, and the largest repositories list tens of thousands.
inline constexpr std::uint64_t kRepoListingCap = std::uint64_t{64} << 20;

// `cap`, or the test limit when one is in force and smaller: what a request
// sets as its `max_response_bytes`.
std::uint64_t reply_cap(std::uint64_t cap);

// Tests only: every cap reads as at most `bytes` for this object's lifetime,
// so that a body past a cap need not be hundreds of megabytes. Not for use
// while remote requests of other tests run.
class ScopedReplyCapLimit {
 public:
  explicit ScopedReplyCapLimit(std::uint64_t bytes);
  ~ScopedReplyCapLimit();
  ScopedReplyCapLimit(const ScopedReplyCapLimit&) = delete;
  ScopedReplyCapLimit& operator=(const ScopedReplyCapLimit&) = delete;

 private:
  std::uint64_t previous_;
};

}  // namespace halyn_inference::reply_caps
