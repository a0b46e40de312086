#include "halyn/ffi_common/browser.hpp"

#include <chrono>
#include <utility>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ffi_common::browser {

using halyn_core::fail;

halyn_browser::LaunchTuning launch_tuning() {
  halyn_browser::LaunchTuning tuning;
  tuning.first_page_timeout = std::chrono::seconds(30);
#if defined(HALYN_CHECKING_BUILD)
  if (auto text = halyn_core::env_value("HALYN_TEST_BROWSER_ENDPOINT_SECONDS")) {
    if (auto seconds = halyn_core::parse_integer<unsigned>(*text)) {
      tuning.endpoint_timeout = std::chrono::seconds(*seconds);
    }
  }
#endif
  return tuning;
}

BridgeOutcome<std::string> run_script(BrowserSessionSlot& slot, BrowserRunArgs args,
                                      halyn_browser::LaunchTuning tuning) {
  halyn_browser::LaunchOptions options;
  options.width = args.width.value_or(1280);
  options.height = args.height.value_or(720);
  options.headless = !args.headed.value_or(false);
  options.extra_args = std::move(args.extra_args).value_or(std::vector<std::string>{});
  auto session = co_await slot.get_or_launch(std::move(options), std::move(tuning));
  if (!session) co_return fail(CallErrc::call_failed, session.error().message);
  auto result = co_await (*session)->run(args.script_json);
  if (!result) co_return fail(CallErrc::call_failed, result.error().message);
  co_return std::move(*result);
}

BridgeOutcome<void> close_session(BrowserSessionSlot& slot) {
  auto closed = co_await slot.close();
  if (!closed) co_return fail(CallErrc::call_failed, closed.error().message);
  co_return BridgeResult<void>{};
}

}  // namespace halyn_ffi_common::browser

