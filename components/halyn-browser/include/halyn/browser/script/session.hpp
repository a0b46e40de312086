// The session that runs browser scripts (operations.hpp) on one live
// browser, seen only through `BrowserBackend`.
//
// `BrowserSession::run` reads a script, puts the operations that apply its
// stored bundle in front (its cookies, then its local storage per origin;
// its headers are read but not applied), and runs the operations in order,
// one step object per operation ({"data","duration_ms","error","op",
// "status"}). The first failed operation ends the run as a step, not as a
// failure of the call; only a script that does not read and a bundle that
// cannot be expanded fail the call.
//
// Element ids of an "observe" ("el_" and a number) resolve, in later click
// and type steps, through the session's last UI map to the accessibility
// node the backend knows; any other id is handed to the backend unchanged.
// The map is replaced only by a successful "observe".
//
// The bundles live in a secret store this component does not know: the
// session is given a `SecretReader`. A stored bundle may be any entry the
// reader answers, named by a script an agent wrote: it is read in the
// secret-bearing mode, so a value that is not a bundle (an API key, say) is
// never quoted in the error. Cookie values, bundles and storage items never
// reach a log event.
//
// Releasing a session that nobody closed shuts its browser down on a
// detached task when the releasing thread drives the runtime, and otherwise
// leaves it to the backend's own teardown.
//
// Thread-safety: several scripts may run on one session at once; their
// operations interleave in no defined order. Only the UI map has a lock of
// its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/backend.hpp"
#include "halyn/browser/chromium.hpp"
#include "halyn/browser/perception/pipeline.hpp"
#include "halyn/browser/perception/ui_map.hpp"
#include "halyn/browser/script/operations.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_browser::script {

// Reads one stored entry by service (none: the store's default) and key. A
// failure is `ScriptErrc::session_ref` with the store's text, and ends the
// script call with it.
using SecretReader =
    std::function<halyn_core::Result<halyn_core::SecretText, ScriptError>(const std::optional<std::string>&,
                                                                          std::string_view)>;

// The operations to run: those applying the referenced bundle, then
// `operations`. Without a reference, `operations` unchanged.
halyn_core::Result<std::vector<BrowseOp>, ScriptError> expand_session_ref(const std::optional<SessionRef>& session_ref,
                                                                          std::vector<BrowseOp> operations,
                                                                          const SecretReader& read);

class BrowserSession {
 public:
  // `viewport_width` × `viewport_height` is the size the browser was
  // launched with.
  BrowserSession(std::shared_ptr<BrowserBackend> backend, std::uint32_t viewport_width,
                 std::uint32_t viewport_height, SecretReader read_secret);
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Launches Chromium (the options' size becomes the viewport).
  static boost::asio::awaitable<BrowserResult<std::shared_ptr<BrowserSession>>> launch_with_options(
      LaunchOptions options, SecretReader read_secret, LaunchTuning tuning = {});

  // The script's result, {"steps":[...]} as compact text.
  boost::asio::awaitable<halyn_core::Result<std::string, ScriptError>> run(std::string_view script_json);
  // One operation's result object.
  boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, OpError>> run_op(BrowseOp op);
  // The accessibility node of `element_id` in the last UI map, else the id.
  boost::asio::awaitable<std::string> resolve_element(std::string element_id);

  // Marks the session closed; true for the call that did.
  bool mark_closed();
  BrowserBackend& backend() { return *backend_; }

 private:
  boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, OpError>> observe(bool ocr);

  std::shared_ptr<BrowserBackend> backend_;
  perception::VisionPerceptionPipeline perception_;
  halyn_core::AsyncMutex map_lock_;
  std::optional<perception::UiMap> last_map_;
  std::uint32_t viewport_width_;
  std::uint32_t viewport_height_;
  SecretReader read_secret_;
  std::atomic<bool> closed_{false};
};

}  // namespace halyn_browser::script
