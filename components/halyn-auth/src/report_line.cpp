#include "report_line.hpp"

#include <cstdio>
#include <string>

namespace halyn_auth::detail {

void report_line(std::string_view text) {
  std::string line = "halyn-auth: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace halyn_auth::detail
