// libcurl's set-up for this process, made once by the first client.
//
// Every block of memory libcurl allocates comes from an allocator that
// overwrites it when it is freed (or moved by a realloc), so the requests it
// wrote (their secret headers revealed in them) do not linger in freed heap
// memory. Each block carries its size in a header before it; libcurl never
// sees the header.
//
// What must stay true: the allocator is installed before libcurl allocates
// anything in this process, or a block from the system allocator would come
// back to it. Every halyn-http use of libcurl that allocates follows client
// construction, which calls `initialise_curl_library` (`curl_getdate`
// allocates nothing). Where other code of the process initialised libcurl
// first, its allocator stays and freed blocks are not overwritten.
//
// Thread-safety: `initialise_curl_library` may be called from any thread, at
// once; the allocator is safe from every thread libcurl uses.
#pragma once

namespace halyn_http::detail {

void initialise_curl_library();

}  // namespace halyn_http::detail
