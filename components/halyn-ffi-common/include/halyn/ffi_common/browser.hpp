// The bodies of HalynRuntime.browser_run and browser_close: a browser
// script (halyn/browser/script/) run on the runtime's one session, launched
// on first use, and the session's close.
//
// The session reads the stored bundles a script names from the secret
// store of this runtime (session_secret_reader, browser_slot.hpp), in the
// secret-bearing mode, so a value that is not a bundle is never quoted in an
// error.
//
// Thread-safety: any number of calls at once; the slot orders the launch
// and the close (browser_slot.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/browser/chromium.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/browser_slot.hpp"

namespace halyn_ffi_common::browser {

struct BrowserRunArgs {
  std::string script_json;
  // 1280 × 720 unless given.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // Headless unless true.
  std::optional<bool> headed;
  std::optional<std::vector<std::string>> extra_args;
};

// How `run_script` launches: the browser found on PATH and a first page
// within 30 s. A checking build reads HALYN_TEST_BROWSER_ENDPOINT_SECONDS,
// so that tests on a loaded machine wait longer for the browser's first
// answer.
halyn_browser::LaunchTuning launch_tuning();

// Gets or launches the slot's session (the options count only for a
// launch; never a profile directory of its own, so HALYN_BROWSER_PROFILE_DIR
// decides), then runs the script on it. Every failure is a RuntimeError:
// "launch chrome: …", "parse script: …" (the browser stays in the slot) and
// the session bundle's texts.
BridgeOutcome<std::string> run_script(BrowserSessionSlot& slot, BrowserRunArgs args,
                                      halyn_browser::LaunchTuning tuning = launch_tuning());

// Takes the session out of the slot and shuts it down once; "browser
// shutdown: …" when that fails, the slot emptied all the same.
BridgeOutcome<void> close_session(BrowserSessionSlot& slot);

}  // namespace halyn_ffi_common::browser
