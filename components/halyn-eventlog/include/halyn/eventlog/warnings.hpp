// The warnings the event log and its journal writer emit through
// halyn_core::log, all with the target `kLogTarget`. Fields are listed
// beside each text.
#pragma once

#include <string_view>

namespace halyn_eventlog {

inline constexpr std::string_view kLogTarget = "halyn_eventlog";

// path, error
inline constexpr std::string_view kCompactionFailed =
    "halyn-eventlog: journal compaction failed — journal keeps growing until the next successful compaction";
// error
inline constexpr std::string_view kWriterSpawnFailed =
    "halyn-eventlog: failed to spawn journal writer thread — journaling disabled for this log";
// path, error
inline constexpr std::string_view kAsyncAppendFailed =
    "halyn-eventlog: asynchronous journal append failed and is awaiting ordered retry";
// path, error
inline constexpr std::string_view kDeferredAppendFailed =
    "halyn-eventlog: queued asynchronous append failed after critical recovery and is awaiting ordered retry";
// path, error, rows
inline constexpr std::string_view kRowsLostAtShutdown = "halyn-eventlog: asynchronous journal rows lost at shutdown";
// path, dropped
inline constexpr std::string_view kRetryQueueFull = "halyn-eventlog: journal retry queue full — asynchronous rows dropped";

}  // namespace halyn_eventlog
