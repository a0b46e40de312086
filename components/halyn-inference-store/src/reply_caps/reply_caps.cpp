#include "halyn/inference/reply_caps.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

namespace halyn_inference::reply_caps {
namespace {

std::atomic<std::uint64_t> test_limit{std::numeric_limits<std::uint64_t>::max()};

}  // namespace

std::uint64_t reply_cap(std::uint64_t cap) { return std::min(cap, test_limit.load(std::memory_order_relaxed)); }

ScopedReplyCapLimit::ScopedReplyCapLimit(std::uint64_t bytes) : previous_(test_limit.exchange(bytes)) {}

ScopedReplyCapLimit::~ScopedReplyCapLimit() { test_limit.store(previous_); }

}  // namespace halyn_inference::reply_caps
