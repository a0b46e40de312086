// How a thread that serves the runtime outlives a handler that throws: the
// failure is logged and the thread goes on serving. Thread cancellation is
// not a failure and unwinds on.
#pragma once

#include <string_view>

#include <boost/asio/io_context.hpp>

namespace halyn_core::detail {

// Logs the exception being handled as "task failed on {where}".
void log_task_failure(std::string_view where);

// Runs `io` until it runs out of work or is stopped, logging each handler
// that throws.
void run_logging_failures(boost::asio::io_context& io, std::string_view where);

}  // namespace halyn_core::detail
