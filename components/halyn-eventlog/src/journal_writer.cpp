#include "halyn/eventlog/journal_writer.hpp"

#include <optional>
#include <thread>
#include <utility>

#include "halyn/core/log.hpp"
#include "halyn/core/thread.hpp"
#include "halyn/eventlog/warnings.hpp"
#include "journal_loop.hpp"

namespace halyn_eventlog {

void JournalFailureInjector::push(JournalFailurePoint point) {
  std::lock_guard lock(mutex_);
  points_.push_back(point);
}

bool JournalFailureInjector::take(JournalFailurePoint point) {
  std::lock_guard lock(mutex_);
  if (points_.empty() || points_.front() != point) return false;
  points_.pop_front();
  return true;
}

void JournalAcknowledgement::send(const JournalResult<void>& result) const {
  if (const auto* reply = std::get_if<Reply>(&target_)) {
    (void)reply->send(result);
  } else {
    std::get<std::shared_ptr<AsyncAcknowledgementEntry>>(target_)->deliver(result);
  }
}

void WithheldAcknowledgements::hold(JournalAcknowledgement acknowledgement) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(acknowledgement));
}

std::size_t WithheldAcknowledgements::size() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void WithheldAcknowledgements::release() {
  std::vector<JournalAcknowledgement> released;
  std::lock_guard lock(mutex_);
  released.swap(held_);
}

struct JournalWriter::Impl {
  std::optional<halyn_core::Sender<detail::JournalMessage>> queue;
  std::shared_ptr<AsyncAcknowledgementManager> acknowledgements = std::make_shared<AsyncAcknowledgementManager>();
  std::optional<std::thread> thread;

  ~Impl() {
    acknowledgements->shut_down();
    queue.reset();
    if (thread && thread->joinable()) thread->join();
  }

  bool send(detail::JournalMessage message) const { return queue && queue->send(std::move(message)); }
};

JournalWriter JournalWriter::spawn(const std::filesystem::path& path, JournalWriterOptions options) {
  return spawn_with_injectors(path, std::make_shared<JournalFailureInjector>(),
                              std::make_shared<WithheldAcknowledgements>(), std::move(options));
}

JournalWriter JournalWriter::spawn_with_injectors(const std::filesystem::path& path,
                                                  std::shared_ptr<JournalFailureInjector> failure_injector,
                                                  std::shared_ptr<WithheldAcknowledgements> withheld,
                                                  JournalWriterOptions options) {
  auto impl = std::make_unique<Impl>();
  auto [sender, receiver] = halyn_core::make_channel<detail::JournalMessage>();
  auto loop = std::make_unique<detail::JournalLoop>(path, std::move(options), std::move(failure_injector),
                                                    std::move(withheld));
  auto thread = halyn_core::spawn_named_thread(
      "halyn-eventlog-journal", [loop = std::move(loop), receiver = std::move(receiver)]() mutable {
        // A failure escaping the loop ends journaling, never the process.
        try {
          loop->run(std::move(receiver));
        } catch (...) {
        }
      });
  if (!thread) {
    halyn_core::log::warn(kLogTarget, kWriterSpawnFailed, {{"error", thread.error().message}});
    return JournalWriter(std::move(impl));
  }
  impl->queue.emplace(std::move(sender));
  impl->thread = std::move(*thread);
  return JournalWriter(std::move(impl));
}

JournalWriter::JournalWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JournalWriter::JournalWriter(JournalWriter&&) noexcept = default;
JournalWriter& JournalWriter::operator=(JournalWriter&&) noexcept = default;
JournalWriter::~JournalWriter() = default;

bool JournalWriter::enabled() const { return impl_ && impl_->queue; }

void JournalWriter::append(std::string row) {
  if (impl_) (void)impl_->send(detail::AsyncRow{std::move(row)});
}

JournalResult<void> JournalWriter::append_critical(std::string row, bool sync_only) {
  auto [reply, answer] = halyn_core::make_channel<JournalResult<void>>();
  {
    // Dropped here unless queued: the answer channel then reads as closed.
    detail::CriticalRow message{std::move(row), JournalAcknowledgement(std::move(reply)), sync_only};
    if (impl_) (void)impl_->send(std::move(message));
  }
  if (auto result = answer.receive_blocking()) return *result;
  return halyn_core::fail(JournalErrc::writer_gone);
}

JournalResult<std::shared_ptr<AsyncAcknowledgementEntry>> JournalWriter::submit_critical(
    std::string row, std::chrono::milliseconds waiting, bool sync_only) {
  if (!enabled()) return halyn_core::fail(JournalErrc::writer_gone);
  HALYN_ASSIGN_OR_RETURN(auto entry, impl_->acknowledgements->register_entry(waiting));
  if (!impl_->send(detail::CriticalRow{std::move(row), JournalAcknowledgement(entry), sync_only})) {
    entry->complete({.state = AcknowledgementState::closed});
  }
  return entry;
}

}  // namespace halyn_eventlog
