// libcurl's set-up for this process, made once by the first client.
//
// Every block of memory libcurl allocates comes from an allocator that
// can overwrite it when it is freed (or moved by a realloc), so that the
// requests it wrote (their secret headers revealed in them) do not linger
// in freed heap memory. A block is overwritten when it was allocated while
// a `SecretAllocations` scope was active on its thread: around the set-up of
// a transfer that carries a secret (a secret header, or a URL with user
// information or a query, whose values may be keys) and around every call
// into libcurl while such a transfer runs, where libcurl writes the request.
// Other blocks (a download's buffers, a body's pieces, a connection's state
// between secret transfers) go back as they are. Each block carries its
// size and that mark in a header before it; libcurl never sees the header.
//
// What must stay true: the allocator is installed before libcurl allocates
// anything in this process, or a block from the system allocator would come
// back to it. Every halyn-http use of libcurl that allocates follows client
// construction, which calls `initialise_curl_library` (`curl_getdate`
// allocates nothing). Where other code of the process initialised libcurl
// first, its allocator stays and freed blocks are not overwritten.
//
// Thread-safety: `initialise_curl_library` may be called from any thread, at
// once; the allocator is safe from every thread libcurl uses. A scope marks
// the allocations of its own thread only.
#pragma once

namespace halyn_http::detail {

void initialise_curl_library();

// Marks libcurl's allocations on this thread, for the scope's life, as
// blocks to overwrite when freed; inactive, it changes nothing. Scopes nest.
class SecretAllocations {
 public:
  explicit SecretAllocations(bool active);
  ~SecretAllocations();
  SecretAllocations(const SecretAllocations&) = delete;
  SecretAllocations& operator=(const SecretAllocations&) = delete;

 private:
  bool active_;
};

}  // namespace halyn_http::detail
