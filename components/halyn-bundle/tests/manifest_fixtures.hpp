// Manifests the tests of this component share.
#pragma once

namespace halyn_bundle_testing {

// Every section and every key of an external_process transport.
inline constexpr const char* kFullManifest = R"([agent]
id = "full"
name = "Full Agent"
namespace = "tools"
version = "1.2.3"
description = "Does \"everything\"\n"
license = "MIT"
homepage = "https://example.com/full"

[publisher]
key_id = "AAAA"

[runtime]
halyn_min_version = "0.5.0"
bundle_format_version = 2

[lifecycle]
stateful = true
persistence = "disk"
default_inference_complexity = "high"

[transport]
kind = "external_process"
command = "/opt/full/bin/agent"
interpreter = "python3"
sha256 = "abc"
binary_url = "https://example.com/agent"
health_url = "http://127.0.0.1:9/health"
args = [
    "--mode",
    "serve",
]
cwd = "/opt/full"
restart = "always"
max_restarts = 3
backoff_secs = 7
auto_start = true
token = "t"
method_allowlist = ["agents.list"]
capabilities = [
    "x",
    "y",
]

[transport.work_context]
api_base = "https://api.example.com"
account_id = "acct"
organization_id = "org"

[transport.env]
A = "1"
"B C" = "2"

[capabilities.required]
inference = ["text-generation"]

[capabilities.optional]
storage = [
    "temporary",
    "blob",
]

[capabilities.denied]
a2a = []
)";

}  // namespace halyn_bundle_testing
