// Small fixtures of the process layer's tests: waiting for killed processes
// to leave the process table, and the descriptors a child sees.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "halyn/testing/process_watch.hpp"

namespace process_fixtures {

using halyn_testing::eventually;
using halyn_testing::process_is_gone;

// The descriptors in the output of `ls -l /proc/self/fd`, without the one
// ls opened on that directory to list it.
inline std::set<int> listed_descriptors(const std::string& listing) {
  std::set<int> fds;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    auto start = line.rfind(' ', arrow - 1);
    fds.insert(std::stoi(line.substr(start + 1, arrow - start - 1)));
  }
  return fds;
}

}  // namespace process_fixtures
