// How many exceptions the code of this test program has thrown: every
// `throw` compiled into it (the engine's, Asio's and Boost's among them)
// goes through __cxa_throw, which the program is linked to wrap.
#pragma once

#include <cstdint>

namespace remote_test_support {

std::uint64_t exceptions_thrown();

}  // namespace remote_test_support
