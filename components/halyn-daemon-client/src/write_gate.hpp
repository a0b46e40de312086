// The stream layer under a link's WebSocket stream that lets the link write
// many frames in one write of the layer below.
//
// The link frames its messages itself and writes them as one batch; the
// WebSocket stream still writes its own control frames (the pong to a ping,
// the answer to a close) through `async_write_some`. The gate keeps the bytes
// of the two from interleaving: a batch starts only between the WebSocket
// stream's messages, and a WebSocket write asked for while a batch is on the
// wire waits for its end. A WebSocket message written in several pieces asks
// for its next piece from the completion of the one before, so a batch never
// slips in between them.
//
// A plain socket may also take bytes from another thread (`write_now`), when
// no WebSocket write is on the wire and the gate was not sealed; the link
// makes sure no batch is under way then.
//
// Thread-safety: everything else, writes and completions alike, runs on the
// link's thread.
#pragma once

#include <utility>

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace halyn_daemon_client::detail {

template <class Next>
class WriteGate {
 public:
  using executor_type = typename Next::executor_type;
  using Done = std::move_only_function<void(boost::system::error_code)>;

  template <class... Args>
  explicit WriteGate(Args&&... args) : next_(std::forward<Args>(args)...), state_(std::make_shared<State>()) {}

  // Completions hold the gate's address: it stays where it was built.
  WriteGate(WriteGate&&) = delete;
  WriteGate& operator=(WriteGate&&) = delete;

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  // The WebSocket stream's own writes.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& buffers) {
          if (state_->batch_on_wire) {
            state_->held.push_back([this, buffers, handler = std::move(handler)]() mutable {
              write_through(buffers, std::move(handler));
            });
            return;
          }
          write_through(buffers, std::move(handler));
        },
        token, buffers);
  }

  // Writes all of `bytes` (which must stay alive until `done`) as soon as
  // no WebSocket message is part-way out. One batch at a time.
  void write_batch(boost::asio::const_buffer bytes, Done done) {
    state_->batch = bytes;
    state_->batch_done = std::move(done);
    if (through() == 0) start_batch();
  }

  // From any thread, with no batch under way: writes what the socket takes
  // of `bytes` at once and answers how many bytes are left (`ec` says why
  // the socket refused the rest); nothing while a WebSocket write is on the
  // wire or once the gate is sealed.
  std::optional<std::size_t> write_now(boost::asio::const_buffer bytes, boost::system::error_code& ec)
    requires std::is_same_v<Next, boost::beast::tcp_stream>
  {
    // Held across the write: the socket is neither closed nor written by
    // the WebSocket stream meanwhile.
    std::lock_guard lock(state_->turn);
    if (state_->sealed || state_->through != 0) return std::nullopt;
    const ssize_t sent = ::send(next_.socket().native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return bytes.size() - static_cast<std::size_t>(sent);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ec.assign(errno, boost::system::system_category());
    }
    return bytes.size();
  }

  // On the link's thread, before the socket closes: no more `write_now`.
  void seal() {
    std::lock_guard lock(state_->turn);
    state_->sealed = true;
  }

 private:
  struct State {
    std::mutex turn;
    std::size_t through = 0;      // WebSocket writes on the wire; under `turn`
    bool sealed = false;          // under `turn`
    bool batch_on_wire = false;
    boost::asio::const_buffer batch;
    Done batch_done;              // set while a batch waits or is on the wire
    std::deque<std::move_only_function<void()>> held;  // WebSocket writes behind the batch
  };

  std::size_t through() {
    std::lock_guard lock(state_->turn);
    return state_->through;
  }

  template <class Buffers, class Handler>
  void write_through(const Buffers& buffers, Handler handler) {
    {
      std::lock_guard lock(state_->turn);
      ++state_->through;
    }
    auto target = boost::asio::get_associated_executor(handler, next_.get_executor());
    next_.async_write_some(
        buffers, boost::asio::bind_executor(target, [this, state = state_, handler = std::move(handler)](
                                                        boost::system::error_code ec, std::size_t n) mutable {
          {
            std::lock_guard lock(state->turn);
            --state->through;
          }
          // The handler asks for the next piece of its message before it returns.
          handler(ec, n);
          if (through() == 0 && state->batch_done && !state->batch_on_wire) start_batch();
        }));
  }

  void start_batch() {
    if constexpr (std::is_same_v<Next, boost::beast::tcp_stream>) {
      // A plain socket takes what fits at once, with no completion to hand
      // to another thread; only the rest waits for the socket.
      auto& socket = next_.socket();
      boost::system::error_code ec;
      if (!socket.non_blocking()) socket.non_blocking(true, ec);
      const std::size_t written = ec ? 0 : socket.write_some(state_->batch, ec);
      state_->batch += written;
      if (state_->batch.size() == 0 || (ec && ec != boost::asio::error::would_block)) {
        std::exchange(state_->batch_done, nullptr)(ec);
        return;
      }
    }
    state_->batch_on_wire = true;
    boost::asio::async_write(next_, state_->batch, [state = state_](boost::system::error_code ec, std::size_t) {
      state->batch_on_wire = false;
      Done done = std::exchange(state->batch_done, nullptr);
      auto held = std::exchange(state->held, {});
      for (auto& write : held) write();
      done(ec);
    });
  }

  Next next_;
  std::shared_ptr<State> state_;
};

// Closing the WebSocket closes the layer below the gate.
template <class Next>
void teardown(boost::beast::role_type role, WriteGate<Next>& gate, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  gate.seal();
  teardown(role, gate.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, WriteGate<Next>& gate, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  gate.seal();
  async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
}

}  // namespace halyn_daemon_client::detail
