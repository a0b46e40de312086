#include "halyn/proto/version.hpp"

static_assert(halyn_proto::PROTOCOL_VERSION == 3);
