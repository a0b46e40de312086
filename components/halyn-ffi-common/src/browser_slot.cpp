#include "halyn/ffi_common/browser_slot.hpp"

namespace halyn_ffi_common {

boost::asio::awaitable<halyn_core::Result<void, BrowserSlotError>> BrowserSessionSlot::close() {
  co_return halyn_core::Result<void, BrowserSlotError>{};
}

}  // namespace halyn_ffi_common
