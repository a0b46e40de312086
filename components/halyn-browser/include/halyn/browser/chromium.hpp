// The Chromium backend: one launched browser driven over the DevTools pipe
// (devtools_client.hpp), with its tabs, its caches and its profile.
//
// Launching (`launch_with_tuning`) picks the profile: the options' directory,
// else a non-empty HALYN_BROWSER_PROFILE_DIR, else a throwaway directory
// "halyn-browser-profile-…" (mode 0700 under the temporary directory). A
// persistent directory is claimed for this process first (profile.hpp); a
// refused claim, or a launch that fails because another process holds the
// profile, falls back once to a throwaway profile, with a warning, since that
// browser starts signed out. Chromium is started through the process layer,
// in a process group of its own, with descriptors 0 to 4 only, and
// `--remote-debugging-pipe`, never a port. Where Chromium cannot run its own
// sandbox (`inside_seatbelt_sandbox`) it is started with that sandbox off and
// a warning says so. Its standard error is drained for the life of the
// browser; the last 64 KiB of it go into launch failure texts.
//
// Every page operation works on the active tab. `get_current_url` answers
// from a cache that follows `navigate`, opened tabs and accessibility
// captures, never navigations the page starts by itself. Element ids
// ("ax_" and a number) are those of the latest capture; opening a tab
// forgets them.
//
// `shutdown` closes the pages, the browser and the process, each step
// bounded by 2 s, and never fails; afterwards page operations fail with
// "Browser not available: Page closed" and `navigate` with "Browser not
// available: Browser closed". Releasing the backend (the last holder drops
// it) stops the browser's whole process group, deletes a throwaway profile
// without following links, then releases the claim, in that order, before
// the destructor returns.
//
// Thread-safety: the operations may be awaited from several tasks at once
// (the short blocking locks inside are never held across a wait). The
// object is shared (std::shared_ptr) between the tasks that use it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/backend.hpp"
#include "halyn/browser/devtools_client.hpp"
#include "halyn/browser/models.hpp"

namespace halyn_browser {

struct LaunchOptions {
  // Appended to Chromium's command line as given.
  std::vector<std::string> extra_args;
  // A persistent user-data directory; when absent the environment decides.
  std::optional<std::filesystem::path> profile_dir;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool headless = true;
};

struct LaunchTuning {
  // The browser program; found on PATH ("chromium", "chromium-browser",
  // "google-chrome", "google-chrome-stable") when absent.
  std::optional<std::filesystem::path> chrome_executable;
  std::chrono::nanoseconds first_page_timeout = std::chrono::seconds(30);
  // How long the browser may take to give its first DevTools answer (its
  // endpoint "appears" with it). Tests on a loaded machine give it more.
  std::chrono::nanoseconds endpoint_timeout = std::chrono::seconds(20);
  // Keep every command sent for `sent_commands` (tests that assert the exact
  // traffic); otherwise only their count is kept.
  bool record_commands = false;
};

class ChromiumBackend;

// `launch_with_tuning(options, {})`.
boost::asio::awaitable<BrowserResult<std::shared_ptr<ChromiumBackend>>> launch_with_options(LaunchOptions options);
boost::asio::awaitable<BrowserResult<std::shared_ptr<ChromiumBackend>>> launch_with_tuning(LaunchOptions options,
                                                                                          LaunchTuning tuning);

namespace chromium_detail {
struct Internals;
}

class ChromiumBackend final : public BrowserBackend {
 public:
  ~ChromiumBackend();
  ChromiumBackend(const ChromiumBackend&) = delete;
  ChromiumBackend& operator=(const ChromiumBackend&) = delete;

  // Page tracking and navigation.
  boost::asio::awaitable<BrowserResult<void>> navigate(std::string url) override;
  boost::asio::awaitable<BrowserResult<std::string>> get_page_title() override;
  boost::asio::awaitable<BrowserResult<bool>> is_page_loaded();
  // The cached URL of the active page; never talks to the browser.
  BrowserResult<std::string> get_current_url() const override;

  // Accessibility tree.
  boost::asio::awaitable<BrowserResult<std::vector<A11yNode>>> get_accessibility_tree() override;
  boost::asio::awaitable<BrowserResult<bool>> element_exists_a11y(std::string name, std::optional<std::string> role);

  // Input.
  boost::asio::awaitable<BrowserResult<void>> click_element(std::string element_id) override;
  boost::asio::awaitable<BrowserResult<void>> type_into_element(std::string element_id, std::string text) override;
  boost::asio::awaitable<BrowserResult<void>> inject_click(double x, double y);
  boost::asio::awaitable<BrowserResult<void>> inject_text(std::string text);
  boost::asio::awaitable<BrowserResult<void>> inject_keypress(std::string key, std::vector<Modifier> modifiers) override;
  boost::asio::awaitable<BrowserResult<void>> inject_scroll(std::int32_t delta_y) override;

  // Page state.
  boost::asio::awaitable<BrowserResult<std::string>> capture_screenshot() override;
  boost::asio::awaitable<BrowserResult<void>> set_cookies(std::vector<CookieParam> cookies) override;
  boost::asio::awaitable<BrowserResult<void>> set_extra_headers(std::vector<std::pair<std::string, std::string>> headers) override;
  boost::asio::awaitable<BrowserResult<void>> set_local_storage(std::string origin,
                                                                std::vector<std::pair<std::string, std::string>> items) override;

  // Polls every 100 ms until `condition` holds (true) or `timeout_ms`
  // passed (false); evaluated at least once.
  boost::asio::awaitable<BrowserResult<bool>> wait_until(WaitCondition condition, std::uint64_t timeout_ms) override;

  boost::asio::awaitable<void> shutdown() override;

  // What the backend runs on, for its callers' diagnostics and for tests.
  std::optional<pid_t> child_pid() const;
  const std::filesystem::path& profile_dir() const;
  bool uses_throwaway_profile() const;
  // The commands sent to the browser so far (including the launch's own),
  // when launched with `record_commands`; their number in any case.
  std::vector<SentCommand> sent_commands() const;
  std::size_t sent_count() const;
  // The DevTools client, for tools that time bare commands.
  std::shared_ptr<DevToolsClient> client() const;
  // The session id of the active page, empty when there is none.
  std::string active_session() const;

  explicit ChromiumBackend(std::unique_ptr<chromium_detail::Internals> internals);

 private:
  std::unique_ptr<chromium_detail::Internals> in_;
};

}  // namespace halyn_browser
