#include "pool.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "halyn/core/huge_pages.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/status.hpp"
#include "curl_library.hpp"

namespace halyn_http::detail {

namespace asio = boost::asio;
using halyn_core::make_error;

namespace {

constexpr std::chrono::milliseconds kLibraryConnectTimeout{300000};  // libcurl's own, when none is set

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 200 OK", "HTTP/2 404": the code, or 0.
int status_of(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The length of the body the head of `t` declares, as it will arrive
// (decoded): none where it declares none, or where there is no body to come
// or to keep; the largest count for a length past 64 bits.
std::optional<std::uint64_t> declared_length(const Transfer& t) {
  if (t.redirecting || t.head_only || t.head.status == 204 || t.head.status == 304) return std::nullopt;
  // An encoded body's length says nothing of the decoded one.
  if (const auto encoding = t.head.header("Content-Encoding"); encoding && !encoding->empty() &&
                                                              !halyn_core::ascii_iequals(*encoding, "identity")) {
    return std::nullopt;
  }
  const std::optional<std::string_view> length = t.head.header("Content-Length");
  if (!length || length->empty()) return std::nullopt;
  std::uint64_t declared = 0;
  const char* end = length->data() + length->size();
  const auto [stop, ec] = std::from_chars(length->data(), end, declared);
  if (stop != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return declared;
}

// The most a declared length reserves at once: a server's word is not room
// taken on trust, and a larger body still arrives, growing past it.
constexpr std::uint64_t kLargestReserve = std::uint64_t{1} << 30;
// From this size on, the room of a body is asked for huge pages.
constexpr std::uint64_t kHugeBodyBytes = std::uint64_t{8} << 20;

// A body kept whole is given its room once, from the length its head
// declares (within the cap), instead of growing copy by copy. A streamed
// body is handed on in pieces and needs none.
void reserve_body(Transfer& t, std::optional<std::uint64_t> declared) {
  if (t.streaming || !declared) return;
  const std::uint64_t room = std::min({*declared, t.cap.value_or(kLargestReserve), kLargestReserve});
  try {
    t.buffer.reserve(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    // The body then grows as it comes, and fails there if it must.
    return;
  }
  // Fresh room, filled front to back: huge pages spare most of its faults.
  if (room >= kHugeBodyBytes) halyn_core::advise_huge_pages(t.buffer.data(), t.buffer.capacity());
}

}  // namespace

Transfer::Transfer(std::shared_ptr<Pool> owner, const PoolExecutor& executor)
    : pool(std::move(owner)), easy(curl_easy_init()), deadline(executor) {}

Transfer::~Transfer() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  if (header_list != nullptr) {
    // The list holds revealed secrets: wipe them before the memory goes back.
    for (curl_slist* item = header_list; item != nullptr; item = item->next) {
      for (char* c = item->data; *c != '\0'; ++c) *reinterpret_cast<volatile char*>(c) = '\0';
    }
    curl_slist_free_all(header_list);
  }
}

struct Pool::Socket {
  Socket(const PoolExecutor& executor, curl_socket_t native) : descriptor(executor, native), fd(native) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd;
  int what = 0;
  bool reading = false;
  bool writing = false;
  bool removed = false;
};

Pool::Pool(const HttpClientOptions& options, std::shared_ptr<const TrustedRoots> roots,
           std::shared_ptr<halyn_core::IoThread> thread, asio::any_io_executor workers)
    : thread_(std::move(thread)),
      options_(options),
      roots_(std::move(roots)),
      executor_(thread_ ? PoolExecutor(thread_->executor()) : PoolExecutor(asio::make_strand(workers))),
      multi_(curl_multi_init()),
      timer_(executor_) {
  if (multi_ == nullptr) return;
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Pool::socket_callback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Pool::timer_callback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options.max_connections_per_host));
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(options.max_connections));
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));
}

Pool::~Pool() {
  // Only reached once nothing else holds the pool, so none of its work can
  // run concurrently.
  shut_ = true;
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (auto& [fd, socket] : sockets_) {
    socket->removed = true;
    socket->descriptor.release();
  }
  // The thread ends once the work in hand is done.
  if (thread_) thread_->release();
}

int Pool::socket_callback(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
  auto& self = *static_cast<Pool*>(self_ptr);
  if (what == CURL_POLL_REMOVE) {
    // libcurl reports a socket's removal before it closes it, so the reactor
    // lets go of the descriptor while its number still means this socket.
    if (auto it = self.sockets_.find(fd); it != self.sockets_.end()) {
      if (self.opened_.contains(fd)) {
        // Not watched until libcurl asks again; a wait in flight finds
        // nothing wanted and ends.
        it->second->what = 0;
        return 0;
      }
      it->second->removed = true;
      it->second->descriptor.release();
      self.sockets_.erase(it);
    }
    return 0;
  }
  if (self.shut_) return 0;
  auto& socket = self.sockets_[fd];
  if (!socket) {
    try {
      socket = std::make_shared<Socket>(self.executor_, fd);
    } catch (const std::exception&) {
      self.sockets_.erase(fd);
      return -1;  // the reactor refused it: libcurl fails the transfer
    }
  }
  socket->what = what;
  if ((what & CURL_POLL_IN) != 0) self.watch(socket, true);
  if ((what & CURL_POLL_OUT) != 0) self.watch(socket, false);
  return 0;
}

void Pool::watch(const std::shared_ptr<Socket>& socket, bool read) {
  bool& pending = read ? socket->reading : socket->writing;
  if (pending) return;
  pending = true;
  socket->descriptor.async_wait(
      read ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write,
      [self = shared_from_this(), socket, read](const boost::system::error_code& ec) {
        (read ? socket->reading : socket->writing) = false;
        if (socket->removed || ec == asio::error::operation_aborted) return;
        const int wanted = read ? CURL_POLL_IN : CURL_POLL_OUT;
        if ((socket->what & wanted) == 0) return;
        self->act(socket->fd, ec ? CURL_CSELECT_ERR : (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT));
        if (!socket->removed && (socket->what & wanted) != 0) self->watch(socket, read);
      });
}

int Pool::timer_callback(CURLM*, long timeout_ms, void* self_ptr) {
  auto& self = *static_cast<Pool*>(self_ptr);
  ++self.timer_generation_;
  if (self.shut_) return 0;
  if (timeout_ms < 0) {
    self.timer_.cancel();
    return 0;
  }
  if (timeout_ms == 0) {
    // At once, but not from inside libcurl's own callback.
    self.timer_.cancel();
    asio::defer(self.executor_, [self = self.shared_from_this(), generation = self.timer_generation_] {
      if (generation != self->timer_generation_) return;
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
  self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  self.timer_.async_wait([self = self.shared_from_this(), generation = self.timer_generation_](
                             const boost::system::error_code& ec) {
    if (ec || generation != self->timer_generation_) return;
    self->act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

curl_socket_t Pool::open_socket(void* self_ptr, curlsocktype, struct curl_sockaddr* address) {
  auto& self = *static_cast<Pool*>(self_ptr);
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
  // A registration left under this number belonged to a socket closed
  // behind our back: it must not stand for the new one.
  if (auto it = self.sockets_.find(fd); it != self.sockets_.end()) {
    it->second->removed = true;
    it->second->descriptor.release();
    self.sockets_.erase(it);
  }
  self.opened_.insert(fd);
  return fd;
}

int Pool::close_socket(void* self_ptr, curl_socket_t fd) {
  auto& self = *static_cast<Pool*>(self_ptr);
  self.opened_.erase(fd);
  if (auto it = self.sockets_.find(fd); it != self.sockets_.end()) {
    // The reactor closes it, which ends its registration with no call of
    // its own and its waits with `operation_aborted`.
    it->second->removed = true;
    boost::system::error_code ignored;
    it->second->descriptor.close(ignored);
    self.sockets_.erase(it);
    return 0;
  }
  return ::close(fd);
}

void Pool::act(curl_socket_t fd, int events) {
  if (multi_ == nullptr || shut_) return;
  int running = 0;
  const SecretAllocations secret(secret_transfers_ > 0);
  curl_multi_socket_action(multi_, fd, events, &running);
  collect_finished();
}

void Pool::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto it = running_.find(message->easy_handle);
    if (it == running_.end()) continue;
    auto transfer = it->second;
    finish(*transfer, message->data.result);
  }
}

void Pool::start(const std::shared_ptr<Transfer>& transfer) {
  Transfer& t = *transfer;
  t.started_once = true;
  const auto now = Clock::now();
  t.phase_started = now;
  t.last_activity = now;
  if (shut_ || multi_ == nullptr) {
    end_early(t, make_error(HttpErrc::cancelled, t.shown_url));
    return;
  }
  {
    const SecretAllocations secret(t.holds_secret || secret_transfers_ > 0);
    if (CURLMcode rc = curl_multi_add_handle(multi_, t.easy); rc != CURLM_OK) {
      end_early(t, make_error(HttpErrc::internal, curl_multi_strerror(rc)));
      return;
    }
  }
  t.in_multi = true;
  if (t.holds_secret) {
    t.counted_secret = true;
    ++secret_transfers_;
  }
  running_.emplace(t.easy, transfer);
  arm_deadline(transfer);
}

void Pool::arm_deadline(const std::shared_ptr<Transfer>& transfer) {
  Transfer& t = *transfer;
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point at) {
    if (!next || at < *next) next = at;
  };
  if (t.deadlines.total) consider(t.started + *t.deadlines.total);
  switch (t.phase) {
    case Transfer::Phase::connecting:
      if (t.deadlines.connect) consider(t.phase_started + *t.deadlines.connect);
      break;
    case Transfer::Phase::waiting:
      if (t.deadlines.first_byte) consider(t.phase_started + *t.deadlines.first_byte);
      break;
    case Transfer::Phase::receiving:
      if (t.deadlines.idle && !t.paused) consider(t.last_activity + *t.deadlines.idle);
      break;
  }
  if (!next) {
    t.deadline.cancel();
    return;
  }
  t.deadline.expires_at(*next);
  t.deadline.async_wait([transfer](const boost::system::error_code& ec) {
    if (ec) return;
    transfer->pool->check_deadline(transfer);
  });
}

void Pool::check_deadline(const std::shared_ptr<Transfer>& transfer) {
  Transfer& t = *transfer;
  if (t.finished) return;
  const auto now = Clock::now();
  if (t.deadlines.total && now >= t.started + *t.deadlines.total) {
    end_early(t, make_error(HttpErrc::total_deadline, t.shown_url, t.deadlines.total->count()));
    return;
  }
  switch (t.phase) {
    case Transfer::Phase::connecting:
      if (t.deadlines.connect && now >= t.phase_started + *t.deadlines.connect) {
        end_early(t, make_error(HttpErrc::connect_deadline, t.shown_url, t.deadlines.connect->count()));
        return;
      }
      break;
    case Transfer::Phase::waiting:
      if (t.deadlines.first_byte && now >= t.phase_started + *t.deadlines.first_byte) {
        end_early(t, make_error(HttpErrc::first_byte_deadline, t.shown_url, t.deadlines.first_byte->count()));
        return;
      }
      break;
    case Transfer::Phase::receiving:
      if (t.deadlines.idle && !t.paused && now >= t.last_activity + *t.deadlines.idle) {
        end_early(t, make_error(HttpErrc::idle_deadline, t.shown_url, t.deadlines.idle->count()));
        return;
      }
      break;
  }
  arm_deadline(transfer);
}

void Pool::on_connected(Transfer& t) {
  if (t.phase != Transfer::Phase::connecting) return;
  t.phase = Transfer::Phase::waiting;
  t.phase_started = Clock::now();
  if (auto it = running_.find(t.easy); it != running_.end()) arm_deadline(it->second);
}

bool Pool::on_head_line(Transfer& t, std::string_view line) {
  const auto now = Clock::now();
  t.last_activity = now;
  t.answer_begun = true;
  if (t.phase != Transfer::Phase::receiving) {
    t.phase = Transfer::Phase::receiving;
    if (auto it = running_.find(t.easy); it != running_.end()) arm_deadline(it->second);
  }
  if (t.head_complete) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    t.head = HttpResponse{};
    t.head.status = status_of(line);
    return true;
  }
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) {
    // The end of a head; an interim one (100 Continue) is followed by another.
    if (t.head.status >= 200 || t.head.status == 101) {
      t.head_complete = true;
      t.head.reason = std::string(reason_phrase(t.head.status));
      t.redirecting = t.follow_redirects && is_redirect(t.head.status) && t.head.header("Location").has_value();
      const std::optional<std::uint64_t> declared = declared_length(t);
      // Over the cap by its own account: there is no need to read any of it to know.
      if (t.cap && declared && *declared > *t.cap) {
        t.failure = make_error(HttpErrc::body_too_large, t.shown_url, *t.cap);
        return false;  // libcurl ends the transfer
      }
      reserve_body(t, declared);
      notify(t);
    }
    return true;
  }
  if ((text.front() == ' ' || text.front() == '\t') && !t.head.headers.empty()) {
    auto& last = t.head.headers.back().value;
    last += ' ';
    last += trim_blanks(text);
    return true;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return true;
  t.head.headers.push_back({std::string(trim_blanks(text.substr(0, colon))),
                            std::string(trim_blanks(text.substr(colon + 1)))});
  return true;
}

std::size_t Pool::on_body(Transfer& t, const char* data, std::size_t size) {
  t.last_activity = Clock::now();
  if (t.redirecting) return size;
  if (t.cap && t.received + size > *t.cap) {
    t.failure = make_error(HttpErrc::body_too_large, t.shown_url, *t.cap);
    return 0;  // libcurl ends the transfer
  }
  if (t.streaming && !t.buffer.empty() && t.buffer.size() + size > t.buffer_limit) {
    // The sink is behind: libcurl keeps these bytes and stops reading until
    // the buffer was taken.
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    t.buffer.append(data, size);
  } catch (const std::bad_alloc&) {
    // Thrown on through libcurl, it would leave the transfer stuck halfway
    // through this callback.
    t.failure = make_error(HttpErrc::sink_failed, t.shown_url, kOutOfMemory);
    return 0;
  }
  t.received += size;
  if (t.streaming) notify(t);
  return size;
}

void Pool::finish(Transfer& t, CURLcode code) {
  if (t.finished) return;
  long connects = 0;
  long written = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) t.reused_connection = connects == 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &written) == CURLE_OK) t.request_written = written > 0;
  if (code == CURLE_OK && t.redirecting) {
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) t.redirect_url = location;
  }
  if (!t.failure) {
    if (code != CURLE_OK) {
      t.failure = error_of(t, code);
    } else if (!t.head_complete) {
      t.failure = make_error(HttpErrc::bad_response, t.shown_url, "no status line");
    }
  }
  conclude(t);
}

void Pool::end_early(Transfer& t, HttpError error) {
  if (t.finished) return;
  if (!t.failure) t.failure = std::move(error);
  conclude(t);
}

void Pool::conclude(Transfer& t) {
  if (t.in_multi) {
    const SecretAllocations secret(secret_transfers_ > 0);
    curl_multi_remove_handle(multi_, t.easy);
    t.in_multi = false;
  }
  if (t.counted_secret) {
    t.counted_secret = false;
    --secret_transfers_;
  }
  t.finished = true;
  t.done.store(true, std::memory_order_release);
  t.deadline.cancel();
  t.paused = false;
  // The last reference may be this map's: keep the transfer alive until
  // its waiter was told.
  std::shared_ptr<Transfer> keep;
  if (auto it = running_.find(t.easy); it != running_.end()) {
    keep = std::move(it->second);
    running_.erase(it);
  }
  notify(t);
}

void Pool::cancel(Transfer& t) {
  if (t.finished) return;
  end_early(t, make_error(HttpErrc::cancelled, t.shown_url));
}

void Pool::shut_down() {
  std::vector<std::shared_ptr<Transfer>> running;
  running.reserve(running_.size());
  for (auto& [easy, transfer] : running_) running.push_back(transfer);
  for (auto& transfer : running) cancel(*transfer);
  shut_ = true;
  timer_.cancel();
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  for (auto& [fd, socket] : sockets_) {
    socket->removed = true;
    socket->descriptor.release();
  }
  sockets_.clear();
}

std::optional<TransferEvent> Pool::ready_event(Transfer& t, bool whole) {
  TransferEvent event;
  bool came = false;
  if (!whole && !t.redirecting) {
    if (t.head_complete && !t.head_taken) {
      t.head_taken = true;
      event.has_head = true;
      event.head = t.head;
      came = true;
    }
    if (!t.buffer.empty()) {
      event.chunk = std::move(t.buffer);
      t.buffer = std::move(t.spare);
      t.buffer.clear();
      came = true;
    }
  }
  if (!t.finished) {
    if (came) return event;
    return std::nullopt;
  }
  event.ended = true;
  if (t.failure) {
    event.result = std::unexpected(*t.failure);
    event.stale_connection = t.reused_connection && !t.answer_begun;
    event.request_written = t.request_written;
    return event;
  }
  if (!event.has_head) event.head = std::move(t.head);
  if (whole) event.head.body = std::move(t.buffer);
  event.redirect_url = std::move(t.redirect_url);
  return event;
}

void Pool::notify(Transfer& t) {
  if (!t.waiter || t.delivery_due) return;
  t.delivery_due = true;
  asio::defer(executor_, [transfer = t.shared_from_this()] {
    Transfer& t = *transfer;
    t.delivery_due = false;
    if (!t.waiter) return;
    auto waiter = std::move(t.waiter);
    t.waiter = nullptr;
    if (!t.pool->deliver(t, t.waiter_whole, waiter)) t.waiter = std::move(waiter);
  });
}

bool Pool::deliver(Transfer& t, bool whole, std::move_only_function<void(TransferEvent)>& handler) {
  auto event = ready_event(t, whole);
  if (!event) return false;
  handler(std::move(*event));
  if (t.paused && !t.finished) {
    // Outside libcurl's callbacks, as unpausing must be: the held bytes may
    // be delivered right inside this call.
    t.paused = false;
    t.last_activity = Clock::now();
    const SecretAllocations secret(secret_transfers_ > 0);
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }
  return true;
}

void Pool::await_event(const std::shared_ptr<Transfer>& transfer, bool whole, std::string spare,
                       std::move_only_function<void(TransferEvent)> handler) {
  Transfer& t = *transfer;
  if (spare.capacity() > t.spare.capacity()) t.spare = std::move(spare);
  if (!t.started_once) start(transfer);
  if (deliver(t, whole, handler)) return;
  t.waiter = std::move(handler);
  t.waiter_whole = whole;
}

HttpError Pool::error_of(Transfer& t, CURLcode code) {
  HttpError error = classified_error(t, code);
  if (t.error_text[0] != '\0') error.causes.emplace_back(t.error_text);
  error.causes.emplace_back(curl_easy_strerror(code));
  return error;
}

HttpError Pool::classified_error(Transfer& t, CURLcode code) {
  const std::string reason = t.error_text[0] != '\0' ? std::string(t.error_text) : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return make_error(HttpErrc::unresolved, t.shown_url, reason);
    case CURLE_COULDNT_CONNECT: return make_error(HttpErrc::connect_failed, t.shown_url, reason);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return make_error(HttpErrc::tls_failed, t.shown_url, reason);
    case CURLE_OPERATION_TIMEDOUT:
      if (t.phase == Transfer::Phase::connecting)
        return make_error(HttpErrc::connect_deadline, t.shown_url, kLibraryConnectTimeout.count());
      return make_error(HttpErrc::transfer_cut, t.shown_url, reason);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return make_error(HttpErrc::transfer_cut, t.shown_url, reason);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return make_error(HttpErrc::bad_response, t.shown_url, reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return make_error(HttpErrc::invalid_request, reason);
    case CURLE_FILESIZE_EXCEEDED: return make_error(HttpErrc::body_too_large, t.shown_url, t.cap.value_or(0));
    // Mostly the data of a paused transfer that the library holds for it.
    case CURLE_OUT_OF_MEMORY: return make_error(HttpErrc::sink_failed, t.shown_url, kOutOfMemory);
    default: return make_error(HttpErrc::internal, reason);
  }
}

}  // namespace halyn_http::detail
