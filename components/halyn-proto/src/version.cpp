#include "halyn/proto/version.hpp"

static_assert(halyn_proto::kProtocolVersion == 3);
