// The state of a ChromiumBackend, shared by the sources that implement its
// operations (launch, pages, page state, input, accessibility, shutdown).
//
// The sources build each command's parameters in a statement of their own
// before awaiting it: g++ 12 rejects a string literal inside the braced JSON
// argument of an awaited call ("array used as initializer").
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "halyn/browser/chromium.hpp"
#include "halyn/browser/devtools_client.hpp"
#include "halyn/browser/profile.hpp"
#include "halyn/browser/tabs.hpp"
#include "halyn/core/abort_on_drop_task.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/scratch_directory.hpp"

namespace halyn_browser::chromium_detail {

inline constexpr std::string_view kLogTarget = "halyn_browser::chromium";
// Every step of shutdown that talks to the browser, the URL and history
// reads after a navigation, and the waits for a stopped browser.
inline constexpr std::chrono::seconds kStepLimit{2};

// One page of the browser: its target and the flattened session on it.
struct PageHandle {
  std::shared_ptr<DevToolsClient> client;
  std::string target_id;
  std::string session_id;
};
using Page = std::shared_ptr<const PageHandle>;

// Set once the stderr drain let go of the process.
struct Signal {
  std::mutex mutex;
  std::condition_variable changed;
  bool raised = false;

  void raise() {
    {
      std::lock_guard lock(mutex);
      raised = true;
    }
    changed.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return raised; });
  }
};

// The browser process with what must go after it: its members are destroyed
// in reverse order, so the process group is stopped and reaped first, then
// the throwaway profile is removed, then the claim released.
struct BrowserProcess {
  explicit BrowserProcess(halyn_core::ChildProcess started) : child(std::move(started)) {}

  std::optional<ProfileClaim> claim;
  std::optional<halyn_core::ScratchDirectory> throwaway;
  halyn_core::ChildProcess child;

  // The last 64 KiB of the browser's standard error.
  std::string stderr_tail() const {
    std::lock_guard lock(tail_mutex);
    return tail;
  }
  void keep_stderr(std::string_view chunk);

 private:
  mutable std::mutex tail_mutex;
  std::string tail;
};

struct BrowserHandle {
  std::shared_ptr<DevToolsClient> client;
};

struct Internals {
  std::shared_ptr<BrowserProcess> process;
  // Raised when the drain has dropped its hold on `process`.
  std::shared_ptr<Signal> drain_released;
  std::optional<halyn_core::AbortOnDropTask<bool>> drain_task;

  std::mutex handler_mutex;
  std::optional<halyn_core::AbortOnDropTask<bool>> handler_task;
  halyn_core::AsyncRwLocked<std::optional<BrowserHandle>> browser;
  std::shared_ptr<DevToolsClient> client;

  mutable std::shared_mutex tabs_mutex;
  TabRegistry<Page> tabs;
  mutable std::shared_mutex url_mutex;
  std::string url_cache = "about:blank";
  mutable std::shared_mutex ax_mutex;
  std::map<std::string, std::int64_t> ax_node_cache;
  halyn_core::AsyncMutex tab_open_lock;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<pid_t> child_pid;
  // Set once shutdown saw the browser process end.
  std::atomic<bool> exited{false};
  std::filesystem::path profile_dir;
  bool throwaway = false;
};

// Opens a page on "about:blank": a target, its flattened session, and the
// page set-up every page gets (page and lifecycle events, an 800 x 600
// viewport, not mobile, no touch).
boost::asio::awaitable<halyn_core::Result<Page, DevToolsError>> open_page(std::shared_ptr<DevToolsClient> client);

// Sends `method` to the page's session.
boost::asio::awaitable<halyn_core::Result<Json, DevToolsError>> page_command(
    const Page& page, std::string method, Json params = Json::object(),
    std::chrono::nanoseconds limit = kCommandTimeout);

// Runs the pump of `client` as the handler task.
halyn_core::AbortOnDropTask<bool> spawn_handler(std::shared_ptr<DevToolsClient> client);

}  // namespace halyn_browser::chromium_detail
