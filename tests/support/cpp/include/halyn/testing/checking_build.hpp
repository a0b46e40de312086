// Whether this test binary is a checking build (HALYN_CHECKING_BUILD), the
// only kind in which the backends run the doubles that HALYN_TEST_<TOOL>_TOOL
// and the other HALYN_TEST_* variables name. A test that needs them starts
// with HALYN_REQUIRE_CHECKING_BUILD(), which skips it elsewhere.
#pragma once

#include <gtest/gtest.h>

namespace halyn_testing {

#if defined(HALYN_CHECKING_BUILD)
inline constexpr bool kCheckingBuild = true;
#else
inline constexpr bool kCheckingBuild = false;
#endif

}  // namespace halyn_testing

#define HALYN_REQUIRE_CHECKING_BUILD()                                                            \
  do {                                                                                            \
    if (!::halyn_testing::kCheckingBuild) GTEST_SKIP() << "not a checking build: no test doubles"; \
  } while (false)
