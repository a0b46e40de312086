// Python programs that tests write or need, run by the tests' interpreter
// (`python_interpreter()` of test_daemon.hpp) wherever the clone put it.
// Link halyn::test_daemon_support.
#pragma once

#include <string>
#include <vector>

namespace halyn_testing {

// The first lines of an executable Python script that python_interpreter()
// runs: a `#!` line ends its program at the first blank, so an interpreter at
// a path with a space is started through /bin/sh on a line that Python reads
// as a plain string.
std::string python_script_header();

// Which of the Python packages `modules` python_interpreter() cannot import
// (all of them when it does not run), so a test that needs them skips naming
// them.
std::vector<std::string> missing_python_modules(const std::vector<std::string>& modules);

}  // namespace halyn_testing
