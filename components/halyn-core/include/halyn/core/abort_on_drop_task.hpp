// A spawned task that must not outlive the code waiting for it.
//
// `AbortOnDropTask<T>::spawn(executor, op)` starts `op` as a task of its own
// on a strand over `executor` and holds its handle. `join` takes the handle
// out and waits for the task's output; a second `join` is a programming
// error. Destroying the object while it still holds the handle (the task was
// never joined, e.g. the call awaiting it was dropped) aborts the task: a
// terminal cancellation reaches whatever the task awaits at that moment (an
// Asio timer, socket or channel, halyn-core's channel receive and lock
// waits), so it ends at its next suspension. A task that was joined is left
// alone. `abort` does the same as dropping, at once; `release` gives up the
// handle and leaves the task running.
//
// Why a strand: Asio's cancellation signals are not thread-safe. The task
// runs on its own strand and the abort is posted to that strand, so the
// signal is emitted one thing at a time with the task installing or clearing
// its slot (see first_of.hpp for the fault this avoids).
//
// A task spawned on the caller's executor (`this_coro::executor`) keeps the
// caller's task-local values.
//
// Thread-safety: one owner; `join` is awaited by that owner only.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include "halyn/core/channel.hpp"
#include "halyn/core/error.hpp"

namespace halyn_core {

// Why a joined task gave no output: it ended with an exception (`text` is
// its what()) or it was cancelled before it could finish.
struct TaskJoinError {
  std::string text;
  bool cancelled = false;
};

template <class T>
class AbortOnDropTask {
 public:
  using Output = Result<T, TaskJoinError>;

  static AbortOnDropTask spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<T> op) {
    auto state = std::make_shared<State>(boost::asio::make_strand(std::move(executor)));
    auto [sender, receiver] = make_channel<Output>();
    auto done = [state, sender = std::move(sender)](std::exception_ptr failure, std::optional<T> value) {
      if (failure == nullptr && value.has_value()) {
        sender.send(Output(std::move(*value)));
        return;
      }
      sender.send(Output(std::unexpected(join_error(failure))));
    };
    boost::asio::co_spawn(state->strand, wrap(std::move(op)),
                          boost::asio::bind_cancellation_slot(state->signal.slot(), std::move(done)));
    return AbortOnDropTask(std::move(state), std::move(receiver));
  }

  AbortOnDropTask(AbortOnDropTask&& other) noexcept = default;
  AbortOnDropTask& operator=(AbortOnDropTask&& other) noexcept {
    if (this != &other) {
      abort();
      state_ = std::move(other.state_);
      receiver_ = std::move(other.receiver_);
    }
    return *this;
  }
  AbortOnDropTask(const AbortOnDropTask&) = delete;
  AbortOnDropTask& operator=(const AbortOnDropTask&) = delete;
  ~AbortOnDropTask() { abort(); }

  // Whether the handle is still held (spawned, neither joined nor aborted).
  bool holds() const { return state_ != nullptr; }

  // Aborts the task now, as dropping the handle would; the task ends at its
  // next suspension, without being waited for.
  void abort() {
    if (state_ == nullptr) return;
    auto state = std::move(state_);
    receiver_.reset();
    boost::asio::post(state->strand,
                      [state] { state->signal.emit(boost::asio::cancellation_type::terminal); });
  }

  // Gives up the handle and leaves the task running to its end, unjoined.
  void release() {
    state_.reset();
    receiver_.reset();
  }

  // The task's output. Requires `holds()`.
  boost::asio::awaitable<Output> join() {
    if (state_ == nullptr) throw std::logic_error("AbortOnDropTask joined twice");
    state_.reset();
    auto receiver = std::move(*receiver_);
    receiver_.reset();
    auto output = co_await receiver.receive();
    if (!output) co_return std::unexpected(TaskJoinError{"task ended without an output", true});
    co_return std::move(*output);
  }

 private:
  struct State {
    explicit State(boost::asio::strand<boost::asio::any_io_executor> strand) : strand(std::move(strand)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    // Emitted on `strand` only.
    boost::asio::cancellation_signal signal;
  };

  AbortOnDropTask(std::shared_ptr<State> state, Receiver<Output> receiver)
      : state_(std::move(state)), receiver_(std::move(receiver)) {}

  static boost::asio::awaitable<std::optional<T>> wrap(boost::asio::awaitable<T> op) {
    co_return std::optional<T>(co_await std::move(op));
  }

  static TaskJoinError join_error(std::exception_ptr failure) {
    if (failure == nullptr) return {"task ended without an output", true};
    try {
      std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
      return {e.what(), e.code() == boost::asio::error::operation_aborted};
    } catch (const std::exception& e) {
      return {e.what(), false};
    } catch (...) {
      return {"unknown exception", false};
    }
  }

  std::shared_ptr<State> state_;
  std::optional<Receiver<Output>> receiver_;
};

}  // namespace halyn_core
