// Which daemon methods may travel with host-management authority.
//
// A host-management token is sent only for the methods named here; every other
// method is refused before any token is read. Names are compared exactly,
// case included.
#pragma once

#include <string_view>

namespace halyn_proto {

bool method_accepts_host_authority(std::string_view method);

}  // namespace halyn_proto
