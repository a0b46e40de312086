#include "halyn/ffi_common/browser_slot.hpp"

namespace halyn_ffi_common {

boost::asio::awaitable<std::expected<void, std::string>> BrowserSessionSlot::close() {
  co_return std::expected<void, std::string>{};
}

}  // namespace halyn_ffi_common
