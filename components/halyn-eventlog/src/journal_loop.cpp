#include "journal_loop.hpp"

#include <cerrno>
#include <exception>
#include <utility>

#include "halyn/core/jsonl.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/eventlog/warnings.hpp"

namespace halyn_eventlog::detail {

namespace {

JournalError no_space_left() { return JournalError(halyn_core::os_error(ENOSPC)); }

// Bounds of one gathered write: past them the rows are written at once.
constexpr std::size_t kGatheredRowsLimit = 4096;
constexpr std::size_t kGatheredBytesLimit = std::size_t{1} << 20;

}  // namespace

JournalLoop::JournalLoop(std::filesystem::path path, JournalWriterOptions options,
                         std::shared_ptr<JournalFailureInjector> injector,
                         std::shared_ptr<WithheldAcknowledgements> withheld)
    : path_(std::move(path)),
      options_(std::move(options)),
      fs_(options_.file_system_or_default()),
      injector_(std::move(injector)),
      withheld_(std::move(withheld)) {}

void JournalLoop::run(halyn_core::Receiver<JournalMessage> queue) {
  for (;;) {
    // A deadline already past answers what is queued without waiting.
    auto message = queue.receive_blocking(Clock::time_point{});
    if (!message) {
      flush_gathered();
      message = queue.receive_blocking();
      if (!message) break;
    }
    if (options_.before_row) {
      // The hook looks at the file: it sees every row handled before.
      flush_gathered();
      options_.before_row();
    }
    if (auto* row = std::get_if<AsyncRow>(&*message)) {
      on_async(std::move(row->text));
    } else {
      flush_gathered();
      on_critical(std::move(std::get<CriticalRow>(*message)));
    }
  }
  flush_gathered();
  at_shutdown();
  withheld_->release();
}

JournalResult<void> JournalLoop::open_file() {
  if (file_) return {};
  auto opened = halyn_core::open_private_append(fs_, path_);
  if (!opened) return halyn_core::fail(JournalErrc::cannot_open);
  file_ = std::move(*opened);
  return {};
}

JournalResult<void> JournalLoop::append_line(const std::string& text, RowWrite how) {
  if (!file_) return halyn_core::fail(JournalErrc::cannot_open);
  const int fd = file_.get();
  HALYN_TRY(halyn_core::revalidate_private_path(fs_, path_, fd));
  if (!how.sync_only && !written_critical_.contains(text)) {
    const auto point = how.critical ? JournalFailurePoint::critical_write : JournalFailurePoint::async_write;
    if (injector_->take(point)) return std::unexpected(no_space_left());
    HALYN_TRY(halyn_core::append_jsonl_row(fs_, fd, text, halyn_core::RowDurability::written));
    if (how.critical) written_critical_.insert(text);
  }
  if (!how.critical) return halyn_core::revalidate_private_path(fs_, path_, fd);

  if (injector_->take(JournalFailurePoint::critical_flush)) return halyn_core::fail(JournalErrc::injected_flush_failure);
  if (injector_->take(JournalFailurePoint::critical_sync)) return halyn_core::fail(JournalErrc::injected_fsync_failure);
  HALYN_TRY(fs_.sync(fd));
  if (!how.skip_directory_sync) HALYN_TRY(halyn_core::sync_parent_directory(fs_, path_));
  return halyn_core::revalidate_private_path(fs_, path_, fd);
}

JournalResult<void> JournalLoop::retry_failed() {
  last_attempt_ = Clock::now();
  (void)open_file();
  while (!failed_.empty()) {
    HALYN_TRY(append_line(failed_.front(), {}));
    failed_.pop_front();
  }
  report_drops_when_drained();
  return {};
}

void JournalLoop::on_async(std::string text) {
  if (pending_critical_) {
    park(deferred_, std::move(text));
    return;
  }
  if (!failed_.empty()) {
    if (Clock::now() - last_attempt_ < options_.retry_interval) {
      park(failed_, std::move(text));
      return;
    }
    if (auto retried = retry_failed(); !retried) {
      warn(kAsyncAppendFailed, retried.error());
      park(failed_, std::move(text));
      return;
    }
  }
  if (text.find('\n') == std::string::npos && !written_critical_.contains(text)) {
    gathered_bytes_ += text.size();
    gathered_.push_back(std::move(text));
    if (gathered_.size() >= kGatheredRowsLimit || gathered_bytes_ >= kGatheredBytesLimit) flush_gathered();
    return;
  }
  flush_gathered();
  (void)open_file();
  if (auto written = append_line(text, {}); !written) {
    last_attempt_ = Clock::now();
    park(failed_, std::move(text));
    warn(kAsyncAppendFailed, written.error());
  }
}

void JournalLoop::flush_gathered() {
  if (gathered_.empty()) return;
  auto rows = std::exchange(gathered_, {});
  gathered_bytes_ = 0;
  (void)open_file();
  auto written = [&]() -> JournalResult<void> {
    if (!file_) return halyn_core::fail(JournalErrc::cannot_open);
    const int fd = file_.get();
    HALYN_TRY(halyn_core::revalidate_private_path(fs_, path_, fd));
    if (injector_->take(JournalFailurePoint::async_write)) return std::unexpected(no_space_left());
    HALYN_TRY(halyn_core::append_jsonl_rows(fs_, fd, rows, halyn_core::RowDurability::written));
    return halyn_core::revalidate_private_path(fs_, path_, fd);
  }();
  if (written) return;
  last_attempt_ = Clock::now();
  for (auto& text : rows) park(failed_, std::move(text));
  warn(kAsyncAppendFailed, written.error());
}

void JournalLoop::on_critical(CriticalRow row) {
  if (pending_critical_ && *pending_critical_ != row.text) {
    row.acknowledgement.send(std::unexpected(
        JournalError(halyn_core::make_error(JournalErrc::critical_row_pending), IoKind::would_block)));
    return;
  }
  const bool existed = fs_.stat_at(halyn_core::kWorkingDirectory, path_).has_value();
  (void)open_file();
  if (!failed_.empty()) {
    if (auto retried = retry_failed(); !retried) {
      pending_critical_ = std::move(row.text);
      row.acknowledgement.send(std::unexpected(prior_row_not_durable(retried.error())));
      return;
    }
  }
  auto durable =
      append_line(row.text, {.critical = true, .sync_only = row.sync_only, .skip_directory_sync = existed});
  if (!durable) {
    pending_critical_ = std::move(row.text);
    row.acknowledgement.send(durable);
    return;
  }
  pending_critical_.reset();
  write_deferred();
  if (injector_->take(JournalFailurePoint::acknowledgement)) {
    withheld_->hold(std::move(row.acknowledgement));
  } else {
    row.acknowledgement.send({});
  }
}

void JournalLoop::write_deferred() {
  while (!deferred_.empty()) {
    if (auto written = append_line(deferred_.front(), {.skip_directory_sync = true}); !written) {
      last_attempt_ = Clock::now();
      while (!deferred_.empty()) {
        failed_.push_back(std::move(deferred_.front()));
        deferred_.pop_front();
      }
      warn(kDeferredAppendFailed, written.error());
      return;
    }
    deferred_.pop_front();
  }
  report_drops_when_drained();
}

void JournalLoop::at_shutdown() {
  std::size_t lost = 0;
  std::optional<JournalError> last_error;
  if (!failed_.empty() || !deferred_.empty()) (void)open_file();
  for (auto* queue : {&failed_, &deferred_}) {
    for (const auto& text : *queue) {
      if (auto written = append_line(text, {}); !written) {
        ++lost;
        last_error = std::move(written.error());
      }
    }
    queue->clear();
  }
  if (lost > 0) {
    halyn_core::log::warn(kLogTarget, kRowsLostAtShutdown,
                          {{"path", path_.string()}, {"error", last_error->message}, {"rows", lost}});
  }
  report_drops();
  file_.reset();
}

void JournalLoop::park(std::deque<std::string>& queue, std::string text) {
  if (failed_.size() + deferred_.size() < options_.retry_queue_limit) {
    queue.push_back(std::move(text));
    return;
  }
  if (++dropped_ == 1) {
    halyn_core::log::warn(kLogTarget, kRetryQueueFull, {{"path", path_.string()}, {"dropped", dropped_}});
  }
}

void JournalLoop::report_drops_when_drained() {
  if (failed_.empty() && deferred_.empty()) report_drops();
}

void JournalLoop::report_drops() {
  if (dropped_ == 0) return;
  halyn_core::log::warn(kLogTarget, kRetryQueueFull,
                        {{"path", path_.string()}, {"dropped", std::exchange(dropped_, 0)}});
}

void JournalLoop::warn(std::string_view message, const JournalError& error) const {
  halyn_core::log::warn(kLogTarget, message, {{"path", path_.string()}, {"error", error.message}});
}

}  // namespace halyn_eventlog::detail
