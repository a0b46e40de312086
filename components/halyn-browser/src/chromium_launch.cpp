#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "chromium_internals.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/first_of.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"

namespace halyn_browser {

namespace asio = boost::asio;
using halyn_core::Result;
using namespace chromium_detail;
using namespace std::chrono_literals;

namespace {

// The texts of a failed launch: what "Failed to launch Chrome: {}" carries,
// kept as callers and `is_profile_in_use` read them.
constexpr std::string_view kConfigError = "Config error: {}";
constexpr std::string_view kNoExecutable =
    "no Chrome or Chromium executable found on PATH (looked for chromium, chromium-browser, google-chrome, "
    "google-chrome-stable)";
constexpr std::string_view kEndpointTimeout = "Timeout while resolving websocket URL from browser process, stderr: {}";
constexpr std::string_view kExitedEarly =
    "Browser process exited with status {} before websocket URL could be resolved, stderr: {}";
constexpr std::string_view kEndpointIo =
    "Input/Output error while resolving websocket URL from browser process, stderr: {}";
constexpr std::string_view kLaunchFailed = "Failed to launch Chrome: {}";
constexpr std::string_view kProfileDirFailed = "create per-instance profile dir: {}";
constexpr std::string_view kFirstPageTimeout =
    "Chromium opened its DevTools endpoint but did not open its first page within {}s; it most likely exited at "
    "startup (for example inside a sandbox that forbids Chromium's own sandbox)";
constexpr std::string_view kPageFailed = "Failed to create page: {}";

constexpr std::string_view kClaimRefused =
    "another browser in this process already holds this Chromium profile; launching against a throwaway profile "
    "instead — this browser starts signed out";
constexpr std::string_view kProfileInUse =
    "another process already holds this Chromium profile; relaunching against a throwaway profile — this browser "
    "starts signed out";
constexpr std::string_view kSandboxOff = "Chromium's own sandbox is switched off because this process runs as root";

constexpr std::string_view kProfilePrefix = "halyn-browser-profile-";
constexpr std::array<std::string_view, 4> kBrowserNames{"chromium", "chromium-browser", "google-chrome",
                                                        "google-chrome-stable"};
// Chromium's standard error kept for the failure texts.
constexpr std::size_t kStderrTail = 64 * 1024;
// How long a stopped launch waits for its stderr to be read to the end.
constexpr auto kStderrEndLimit = 2s;
// How long release waits for the stderr drain to let go of the process.
constexpr auto kDrainReleaseLimit = 10s;

BrowserError not_available(std::string text) {
  return halyn_core::make_error(BrowserErrc::browser_not_available, text);
}

struct Launched {
  std::shared_ptr<BrowserProcess> process;
  std::shared_ptr<DevToolsClient> client;
  std::optional<halyn_core::AbortOnDropTask<bool>> handler;
  std::optional<halyn_core::AbortOnDropTask<bool>> drain;
  std::shared_ptr<Signal> drain_released;
  halyn_core::Receiver<bool> stderr_closed;
};

asio::awaitable<bool> drain_stderr(std::shared_ptr<BrowserProcess> process, halyn_core::Sender<bool> closed,
                                   std::shared_ptr<Signal> released) {
  for (;;) {
    auto chunk = co_await process->child.read_chunk(halyn_core::OutputStream::standard_error);
    if (!chunk || !*chunk) break;
    process->keep_stderr(**chunk);
  }
  // The process goes first, so that whoever waits for either signal may
  // then drop the last hold on it.
  process.reset();
  { auto end = std::move(closed); }
  released->raise();
  co_return true;
}

asio::awaitable<bool> run_pump(std::shared_ptr<DevToolsClient> client) {
  co_await DevToolsClient::pump(std::move(client));
  co_return true;
}

Result<std::pair<halyn_core::UniqueFd, halyn_core::UniqueFd>, std::string> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return std::pair{halyn_core::UniqueFd(ends[0]), halyn_core::UniqueFd(ends[1])};
}

Result<std::filesystem::path, std::string> browser_program(const std::optional<std::filesystem::path>& given) {
  if (given) return *given;
  for (std::string_view name : kBrowserNames) {
    if (auto found = halyn_core::find_program(name)) return *found;
  }
  return std::unexpected(fmt::format(fmt::runtime(kConfigError), kNoExecutable));
}

std::vector<std::string> command_line(const std::filesystem::path& program, const LaunchOptions& options,
                                      const std::filesystem::path& user_data_dir) {
  std::vector<std::string> argv{program.string(),
                                "--remote-debugging-pipe",
                                "--user-data-dir=" + user_data_dir.string(),
                                fmt::format("--window-size={},{}", options.width, options.height),
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-gpu"};
  if (options.headless) argv.push_back("--headless=new");
  if (inside_seatbelt_sandbox()) {
    argv.push_back("--no-sandbox");
    argv.push_back("--disable-setuid-sandbox");
  }
  argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());
  return argv;
}

// Stops a started browser that is not going to be used and waits until its
// standard error was read to the end, so that the caller may drop it.
asio::awaitable<void> stop_started(Launched& launched) {
  launched.handler.reset();
  (void)co_await halyn_core::within(kStepLimit, launched.process->child.terminate(0ms));
  (void)co_await halyn_core::within(kStderrEndLimit, launched.stderr_closed.receive());
}

// Starts the browser and waits for its first answer.
asio::awaitable<Result<Launched, std::string>> launch_chromium(const LaunchOptions& options,
                                                               const std::filesystem::path& user_data_dir,
                                                               const LaunchTuning& tuning,
                                                               std::shared_ptr<BrowserProcess>& owner_slot) {
  auto program = browser_program(tuning.chrome_executable);
  if (!program) co_return std::unexpected(program.error());
  auto to_browser = make_pipe();
  if (!to_browser) co_return std::unexpected(to_browser.error());
  auto from_browser = make_pipe();
  if (!from_browser) co_return std::unexpected(from_browser.error());
  if (inside_seatbelt_sandbox()) {
    halyn_core::log::warn(kLogTarget, kSandboxOff, {{"reason", "running as root"}});
  }
  const auto executor = halyn_core::runtime().executor();
  auto child = halyn_core::ChildProcess::start(
      halyn_core::ChildSpec{.argv = command_line(*program, options, user_data_dir),
                            .extra_descriptors = {{.number = 3, .descriptor = to_browser->first.get()},
                                                  {.number = 4, .descriptor = from_browser->second.get()}}},
      executor);
  if (!child) co_return std::unexpected(child.error().message);
  // The browser's ends are its own now.
  to_browser->first.reset();
  from_browser->second.reset();

  auto process = std::make_shared<BrowserProcess>(std::move(*child));
  auto client = DevToolsClient::open(std::move(to_browser->second), std::move(from_browser->first), executor,
                                     tuning.record_commands);
  auto [closed_sender, closed_receiver] = halyn_core::make_channel<bool>();
  auto released = std::make_shared<Signal>();
  Launched launched{.process = process,
                    .client = client,
                    .handler = spawn_handler(client),
                    .drain = halyn_core::AbortOnDropTask<bool>::spawn(
                        executor, drain_stderr(process, std::move(closed_sender), released)),
                    .drain_released = released,
                    .stderr_closed = std::move(closed_receiver)};
  owner_slot = process;

  auto version = co_await client->send(std::string("Browser.getVersion"), Json::object(), {}, tuning.endpoint_timeout);
  if (version) co_return std::move(launched);
  std::string text;
  if (version.error().kind == DevToolsErrc::timed_out) {
    co_await stop_started(launched);
    text = fmt::format(fmt::runtime(kEndpointTimeout), process->stderr_tail());
  } else {
    auto ended = co_await halyn_core::within(kStepLimit, process->child.wait());
    if (ended && *ended) {
      (void)co_await halyn_core::within(kStderrEndLimit, launched.stderr_closed.receive());
      text = fmt::format(fmt::runtime(kExitedEarly), halyn_core::exit_status_text(**ended), process->stderr_tail());
    } else {
      co_await stop_started(launched);
      text = fmt::format(fmt::runtime(kEndpointIo), process->stderr_tail());
    }
  }
  co_return std::unexpected(std::move(text));
}

Result<halyn_core::ScratchDirectory, BrowserError> throwaway_profile() {
  auto made = halyn_core::ScratchDirectory::create(kProfilePrefix);
  if (!made) return std::unexpected(not_available(fmt::format(fmt::runtime(kProfileDirFailed), made.error().message)));
  return std::move(*made);
}

}  // namespace

void BrowserProcess::keep_stderr(std::string_view chunk) {
  std::lock_guard lock(tail_mutex);
  tail.append(chunk);
  if (tail.size() > kStderrTail) tail.erase(0, tail.size() - kStderrTail);
}

halyn_core::AbortOnDropTask<bool> chromium_detail::spawn_handler(std::shared_ptr<DevToolsClient> client) {
  return halyn_core::AbortOnDropTask<bool>::spawn(halyn_core::runtime().executor(), run_pump(std::move(client)));
}

asio::awaitable<BrowserResult<std::shared_ptr<ChromiumBackend>>> launch_with_options(LaunchOptions options) {
  co_return co_await launch_with_tuning(std::move(options), LaunchTuning{});
}

asio::awaitable<BrowserResult<std::shared_ptr<ChromiumBackend>>> launch_with_tuning(LaunchOptions options,
                                                                                   LaunchTuning tuning) {
  std::optional<std::filesystem::path> chosen = options.profile_dir;
  if (!chosen) {
    // Taken as given, any bytes: a profile path need not be Unicode.
    if (auto from_env = halyn_core::env_value("HALYN_BROWSER_PROFILE_DIR"); from_env && !from_env->empty()) {
      chosen = std::filesystem::path(*from_env);
    }
  }
  std::optional<ProfileClaim> claim;
  if (chosen) {
    claim = ProfileClaim::acquire(*chosen);
    if (!claim) {
      halyn_core::log::warn(kLogTarget, kClaimRefused, {{"profile_dir", chosen->string()}});
      chosen.reset();
    }
  }
  std::optional<halyn_core::ScratchDirectory> throwaway;
  if (!chosen) {
    auto made = throwaway_profile();
    if (!made) co_return std::unexpected(made.error());
    throwaway.emplace(std::move(*made));
  }
  std::filesystem::path profile = chosen ? *chosen : throwaway->path();
  std::shared_ptr<BrowserProcess> process;
  auto launched = co_await launch_chromium(options, profile, tuning, process);
  if (!launched && chosen && is_profile_in_use(launched.error())) {
    halyn_core::log::warn(kLogTarget, kProfileInUse, {{"profile_dir", chosen->string()}, {"error", launched.error()}});
    // The claim goes with the launch; the browser runs signed out.
    claim.reset();
    auto made = throwaway_profile();
    if (!made) co_return std::unexpected(made.error());
    throwaway.reset();
    throwaway.emplace(std::move(*made));
    profile = throwaway->path();
    process.reset();
    launched = co_await launch_chromium(options, profile, tuning, process);
  }
  if (!launched) co_return std::unexpected(not_available(fmt::format(fmt::runtime(kLaunchFailed), launched.error())));
  process->claim = std::move(claim);
  if (throwaway) process->throwaway.emplace(std::move(*throwaway));

  auto first = co_await halyn_core::within(tuning.first_page_timeout, open_page(launched->client));
  if (!first) {
    co_await stop_started(*launched);
    co_return std::unexpected(not_available(fmt::format(
        fmt::runtime(kFirstPageTimeout),
        std::chrono::duration_cast<std::chrono::seconds>(tuning.first_page_timeout).count())));
  }
  if (!*first) {
    co_await stop_started(*launched);
    co_return std::unexpected(not_available(fmt::format(fmt::runtime(kPageFailed), first->error().message)));
  }

  auto internals = std::make_unique<Internals>();
  internals->tabs.open(std::move(**first), "about:blank", "");
  internals->width = options.width;
  internals->height = options.height;
  internals->child_pid = process->child.pid();
  internals->profile_dir = profile;
  internals->throwaway = process->throwaway.has_value();
  internals->client = launched->client;
  {
    auto slot = co_await internals->browser.write();
    *slot = BrowserHandle{launched->client};
  }
  internals->handler_task = std::move(launched->handler);
  internals->drain_task = std::move(launched->drain);
  internals->drain_released = launched->drain_released;
  internals->process = std::move(process);
  co_return std::make_shared<ChromiumBackend>(std::move(internals));
}

ChromiumBackend::ChromiumBackend(std::unique_ptr<Internals> internals) : in_(std::move(internals)) {}

ChromiumBackend::~ChromiumBackend() {
  {
    std::lock_guard lock(in_->handler_mutex);
    in_->handler_task.reset();
  }
  in_->drain_task.reset();
  // The drain lets go of the process once its read was aborted; then this
  // hold is the last and the release (group stopped, throwaway profile
  // removed, claim released) happens here. Were the drain to be held up,
  // the release happens when it lets go.
  if (in_->drain_released) (void)in_->drain_released->wait_for(kDrainReleaseLimit);
  in_->process.reset();
}

std::optional<pid_t> ChromiumBackend::child_pid() const { return in_->child_pid; }
const std::filesystem::path& ChromiumBackend::profile_dir() const { return in_->profile_dir; }
bool ChromiumBackend::uses_throwaway_profile() const { return in_->throwaway; }
std::vector<SentCommand> ChromiumBackend::sent_commands() const { return in_->client->sent(); }
std::size_t ChromiumBackend::sent_count() const { return in_->client->sent_count(); }
std::shared_ptr<DevToolsClient> ChromiumBackend::client() const { return in_->client; }

std::string ChromiumBackend::active_session() const {
  std::shared_lock lock(in_->tabs_mutex);
  const auto* entry = in_->tabs.active_entry();
  return entry ? entry->page->session_id : std::string();
}

}  // namespace halyn_browser
