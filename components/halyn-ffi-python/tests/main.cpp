// Test main: one embedded interpreter for the whole run, with the module
// registered from the same code as the extension, so the tests see the one
// copy of every process-wide object (exception types, runtime, pending
// references).
#include <pybind11/embed.h>

#include <gtest/gtest.h>

#include "module_init.hpp"

PYBIND11_EMBEDDED_MODULE(halyn_runtime, m) { halyn_ffi_python::initialise_module(m); }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests re-run this binary rather than fork an interpreter with
  // runtime threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pybind11::scoped_interpreter interpreter;
  pybind11::module_::import("halyn_runtime");
  return RUN_ALL_TESTS();
}
