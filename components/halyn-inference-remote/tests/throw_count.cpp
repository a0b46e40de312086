#include "throw_count.hpp"

#include <atomic>
#include <typeinfo>

namespace {
std::atomic<std::uint64_t> thrown{0};
}  // namespace

extern "C" {
[[noreturn]] void __real___cxa_throw(void* exception, std::type_info* type, void (*destroy)(void*));

[[noreturn]] void __wrap___cxa_throw(void* exception, std::type_info* type, void (*destroy)(void*)) {
  thrown.fetch_add(1, std::memory_order_relaxed);
  __real___cxa_throw(exception, type, destroy);
}
}

namespace remote_test_support {

std::uint64_t exceptions_thrown() { return thrown.load(std::memory_order_relaxed); }

}  // namespace remote_test_support
