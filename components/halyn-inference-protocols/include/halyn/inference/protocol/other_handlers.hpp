// The Messages, Gemini, Vertex and Bedrock handlers, for callers that take
// them together.
#pragma once

#include "halyn/inference/protocol/anthropic.hpp"  // IWYU pragma: export
#include "halyn/inference/protocol/bedrock.hpp"    // IWYU pragma: export
#include "halyn/inference/protocol/google.hpp"     // IWYU pragma: export
