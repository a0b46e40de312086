// Linked into the test binaries of a thread-sanitizer build only.
//
// Asio counts the references to a shared executor target with a release
// decrement and an acquire fence before the last holder frees it.
// ThreadSanitizer does not model standalone fences, so it reports that free as
// a race with another thread's earlier decrement. Only that frame is silenced.
// Visible by default: the sanitizer runtime looks it up in the executable.
// Weak: a binary that links the test-daemon support archive gets this file
// both from the archive and from its own sources.
extern "C" __attribute__((visibility("default"), weak)) const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor\n";
}
