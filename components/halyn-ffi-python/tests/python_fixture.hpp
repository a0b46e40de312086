// Running small Python snippets in the embedded interpreter, and counting the
// threads they leave behind.
#pragma once

#include <pybind11/embed.h>

#include <cstddef>
#include <filesystem>
#include <string>

// The namespace after running `source` in a fresh one that already imported
// halyn_runtime and the entry probe.
inline pybind11::dict run_python(const std::string& source) {
  pybind11::dict scope;
  scope["__builtins__"] = pybind11::module_::import("builtins");
  pybind11::exec("import halyn_runtime\nimport entry_probe\n", scope);
  pybind11::exec(source, scope);
  return scope;
}

// The threads this process has now.
inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}
