// The Codex command-line backend: whether its program can be found.
//
// The program is `HALYN_CODEX_BIN` when that is set and not empty, else
// "codex". A name of one path component is looked for in each directory of
// `PATH` in order (none found, or `PATH` unset: not available); any other
// path, absolute or of two components or more, is looked at as it is. The
// program must exist as a file (through links); whether it may be executed
// is not asked. Every call looks at the environment and the file system
// afresh; problems (an unreadable directory, say) count as not found.
//
// Thread-safety: any thread.
#pragma once

namespace halyn_inference::backend::codex_cli {

bool is_available();

}  // namespace halyn_inference::backend::codex_cli
