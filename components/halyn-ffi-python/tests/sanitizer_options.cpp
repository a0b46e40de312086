// Under the address sanitizer, the leak check of this interpreter-embedding
// test binary leaves out what the interpreter keeps for the life of the
// process (tests/sanitizers/lsan.supp). The interpreter is built without frame
// pointers, so only the slow unwinder sees which function allocated. The
// sanitizer finds these hooks by name: they must stay visible.
#include "halyn/core/sanitizers.hpp"

#if HALYN_ADDRESS_SANITIZER

extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" [[gnu::visibility("default")]] const char* __lsan_default_options() { return "suppressions=" HALYN_LSAN_SUPPRESSIONS; }

#endif
