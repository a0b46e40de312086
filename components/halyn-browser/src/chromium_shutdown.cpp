#include "chromium_pages.hpp"
#include "halyn/core/first_of.hpp"

namespace halyn_browser {

namespace asio = boost::asio;
using namespace chromium_detail;

namespace {

asio::awaitable<bool> close_page(Page page) {
  (void)co_await page_command(page, std::string("Page.close"), Json::object(), kStepLimit);
  co_return true;
}

// Closes every page at once and waits until each close ended or timed out.
asio::awaitable<void> close_pages(std::vector<Page> pages) {
  std::vector<halyn_core::AbortOnDropTask<bool>> closing;
  const auto executor = co_await asio::this_coro::executor;
  for (Page& page : pages) closing.push_back(halyn_core::AbortOnDropTask<bool>::spawn(executor, close_page(std::move(page))));
  for (auto& task : closing) (void)co_await task.join();
}

}  // namespace

asio::awaitable<void> ChromiumBackend::shutdown() {
  std::vector<Page> pages;
  {
    std::unique_lock lock(in_->tabs_mutex);
    pages = in_->tabs.close_all();
  }
  co_await close_pages(std::move(pages));
  std::optional<BrowserHandle> handle;
  {
    auto slot = co_await in_->browser.write();
    handle = std::move(*slot);
    slot->reset();
  }
  if (handle) {
    // The close is asked while the handler still reads the pipe, so that its
    // answer can arrive; the handler goes once the browser was asked.
    auto closed = co_await halyn_core::within(kStepLimit, handle->client->send(std::string("Browser.close"), Json::object(), {}, kStepLimit));
    {
      std::lock_guard lock(in_->handler_mutex);
      in_->handler_task.reset();
    }
    auto& child = in_->process->child;
    if (!closed || !*closed) (void)co_await halyn_core::within(kStepLimit, child.terminate(std::chrono::milliseconds(0)));
    auto ended = co_await halyn_core::within(kStepLimit, child.wait());
    if (ended && *ended) in_->exited = true;
  } else {
    std::lock_guard lock(in_->handler_mutex);
    in_->handler_task.reset();
  }
}

}  // namespace halyn_browser
