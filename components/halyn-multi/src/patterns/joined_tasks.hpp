// Agent tasks started side by side and joined by slot: the parallel swarm
// and the tournament's candidates.
//
// `spawn` starts an operation as a task of its own on the given executor;
// its end (its value, or the text of the exception it ended with) comes back
// with the slot it was started for, on a channel, so the join matches ends
// to slots whatever order they come in. `join` waits until every spawned
// task ended or the pattern's token is raised. What then becomes of a task
// that has not ended is the pattern's choice: with `OnCancel::let_run` it
// runs on to its end unseen (its end goes to a channel nobody reads any
// more, and is dropped); with `OnCancel::abort` a terminal cancellation
// reaches whatever it awaits (halyn/core/abort_on_drop_task.hpp). A task
// therefore owns everything it uses.
//
// Thread-safety: one owner spawns and joins; the tasks may end on any
// thread.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/cancel_token.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/multi/patterns/pattern_outputs.hpp"

namespace halyn_multi::patterns::detail {

// The what() of an exception, for a join error.
std::string exception_text(std::exception_ptr failure);

enum class OnCancel { let_run, abort };

template <class T>
class JoinedTasks {
 public:
  // What the join knows of one slot: nothing (never spawned, or not ended
  // when the token was raised), the task's value, or why it ended abnormally.
  using Ended = std::optional<std::expected<T, std::string>>;

  explicit JoinedTasks(std::size_t slots, OnCancel on_cancel = OnCancel::let_run)
      : slots_(slots), on_cancel_(on_cancel) {
    auto [sender, receiver] = halyn_core::make_channel<End>();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  void spawn(const boost::asio::any_io_executor& executor, std::size_t slot, boost::asio::awaitable<T> op) {
    if (on_cancel_ == OnCancel::abort) {
      auto task = ended(run(slot, std::move(op), *sender_));
      abortable_.push_back(halyn_core::AbortOnDropTask<bool>::spawn(executor, std::move(task)));
    } else {
      boost::asio::co_spawn(executor, run(slot, std::move(op), *sender_), [](std::exception_ptr) {});
    }
    ++spawned_;
  }

  // Once per run, after the last spawn.
  boost::asio::awaitable<std::vector<Ended>> join(const PatternCancel& cancel) {
    std::vector<Ended> ended(slots_);
    {
      const halyn_core::CancelToken token = cancel.value_or(halyn_core::CancelToken());
      const auto raised = token.on_cancel([done = *sender_] { done.send(End{kRaised, {}}); });
      // Only the tasks and the token's callback send from here on, so the
      // channel ends only with them.
      sender_.reset();
      for (std::size_t awaited = spawned_; awaited > 0;) {
        auto end = co_await receiver_->receive();
        if (!end || end->slot == kRaised) {
          // Dropping the handles aborts the tasks still under way.
          abortable_.clear();
          break;
        }
        if (ended[end->slot]) continue;
        ended[end->slot] = std::move(end->outcome);
        --awaited;
      }
    }
    receiver_->close();
    co_return ended;
  }

 private:
  struct End {
    std::size_t slot = 0;
    std::expected<T, std::string> outcome;
  };
  // The slot of the token's message.
  static constexpr std::size_t kRaised = std::numeric_limits<std::size_t>::max();

  static boost::asio::awaitable<void> run(std::size_t slot, boost::asio::awaitable<T> op,
                                          halyn_core::Sender<End> done) {
    End end{slot, {}};
    try {
      end.outcome = co_await std::move(op);
    } catch (...) {
      end.outcome = std::unexpected(exception_text(std::current_exception()));
    }
    done.send(std::move(end));
  }

  static boost::asio::awaitable<bool> ended(boost::asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
  }

  std::size_t slots_;
  OnCancel on_cancel_;
  std::size_t spawned_ = 0;
  std::vector<halyn_core::AbortOnDropTask<bool>> abortable_;
  std::optional<halyn_core::Sender<End>> sender_;
  std::optional<halyn_core::Receiver<End>> receiver_;
};

}  // namespace halyn_multi::patterns::detail
