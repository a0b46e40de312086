// Any bytes as an action proposal, the record a peer submits. One that reads
// is written as text that reads back and is written the same again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/ir/proposal.hpp"

namespace json = halyn_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto proposal = json::read<halyn_ir::ActionProposal>(text);
  if (!proposal) return 0;
  const std::string written = json::write(*proposal);
  auto again = json::read<halyn_ir::ActionProposal>(written);
  if (!again || json::write(*again) != written) {
    std::fprintf(stderr, "a written proposal did not read back the same:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
