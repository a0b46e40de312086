// Runs one coroutine to its end on a private io_context of the calling thread.
//
// The context outlives every run: a blocking-pool thread that resumed the
// coroutine (`run_blocking`) may still be inside its post's wake-up call when
// `run` has already returned here, so the context must never be destroyed
// after a run.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace inference_tests {

// A new context kept in a list that lives to the end of the process, for a
// test that runs its own context on a thread of its own.
inline boost::asio::io_context& kept_context() {
  static std::mutex guard;
  static auto* kept = new std::vector<std::unique_ptr<boost::asio::io_context>>;
  std::lock_guard lock(guard);
  return *kept->emplace_back(std::make_unique<boost::asio::io_context>());
}

// One kept context per thread that ever ran a coroutine here.
inline boost::asio::io_context& private_context() {
  static thread_local boost::asio::io_context* context = &kept_context();
  context->restart();
  return *context;
}

template <class T>
T run_awaitable(boost::asio::awaitable<T> work) {
  boost::asio::io_context& context = private_context();
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void run_awaitable(boost::asio::awaitable<void> work) {
  boost::asio::io_context& context = private_context();
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(work), [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace inference_tests
