// Fixtures of the signed-in state tests: an in-memory secret store that
// records every call, and a state root of the test's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halyn/auth/authority_hint.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/secrets/secret_store.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace state_test_support {

// Items of the default service by key; each call is logged as "get K",
// "put K" or "remove K". A key in `failing_puts` is refused with a backend
// error.
class MemorySecrets final : public halyn_secrets::SecretStore {
 public:
  std::map<std::string, std::string> items;
  std::vector<std::string> calls;
  std::map<std::string, std::string> failing_puts;

  halyn_secrets::SecretResult<halyn_core::SecretText> get(const halyn_secrets::SecretRef& ref) override {
    std::lock_guard lock(mutex_);
    calls.push_back("get " + ref.key);
    auto it = items.find(ref.key);
    if (it == items.end()) return std::unexpected(halyn_secrets::SecretError::not_found(ref.service, ref.key));
    return halyn_core::SecretText(it->second);
  }
  halyn_secrets::SecretResult<void> put(const halyn_secrets::SecretRef& ref,
                                        const halyn_core::SecretText& value) override {
    std::lock_guard lock(mutex_);
    calls.push_back("put " + ref.key);
    if (auto refusal = failing_puts.find(ref.key); refusal != failing_puts.end())
      return halyn_core::fail(halyn_secrets::SecretErrc::backend, refusal->second);
    items[ref.key] = value.reveal();
    return {};
  }
  halyn_secrets::SecretResult<void> remove(const halyn_secrets::SecretRef& ref) override {
    std::lock_guard lock(mutex_);
    calls.push_back("remove " + ref.key);
    items.erase(ref.key);
    return {};
  }
  halyn_secrets::SecretResult<halyn_secrets::SecretStatus> status(const halyn_secrets::SecretRef& ref) override {
    std::lock_guard lock(mutex_);
    return halyn_secrets::SecretStatus{ref.service, ref.key, items.contains(ref.key)};
  }

  // The calls of one kind ("put", "remove"), keys only, in order.
  std::vector<std::string> keys_of(const std::string& kind) const {
    std::vector<std::string> keys;
    for (const std::string& call : calls) {
      if (call.starts_with(kind + " ")) keys.push_back(call.substr(kind.size() + 1));
    }
    return keys;
  }

 private:
  std::mutex mutex_;
};

// util-linux `flock` holding the lock file at `path` in a child process
// until `release()` (or the fixture's end) closes its input; constructed
// once the child holds it. `held()` says whether that worked.
class OtherProcessLock {
 public:
  explicit OtherProcessLock(const std::filesystem::path& path) {
    std::ofstream(path).close();
    halyn_core::ChildSpec spec;
    spec.argv = {"flock", path.string(), "-c", "echo locked; read line"};
    auto child = halyn_core::ChildProcess::start(std::move(spec));
    if (!child) return;
    child_.emplace(std::move(*child));
    auto line = halyn_core::block_on(child_->read_line(halyn_core::OutputStream::standard_output));
    held_ = line && *line && **line == "locked";
  }
  ~OtherProcessLock() { release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool held() const { return held_; }
  // Lets go and waits for the child's end.
  void release() {
    if (!child_) return;
    child_->close_input();
    (void)halyn_core::block_on(child_->wait());
    child_.reset();
  }

 private:
  std::optional<halyn_core::ChildProcess> child_;
  bool held_ = false;
};

// HALYN_HOME pointing at a fresh directory, and FORCE_UNKNOWN cleared, for
// one test.
struct StateRoot {
  halyn_testing::ScratchDir dir;
  halyn_testing::ScopedEnv home{"HALYN_HOME", dir.path().string()};
  StateRoot() { halyn_auth::authority_hint::FORCE_UNKNOWN.store(false, std::memory_order_release); }
  std::filesystem::path hint() const { return dir.path() / halyn_auth::authority_hint::kHintFileName; }
};

}  // namespace state_test_support
