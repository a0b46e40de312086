// The kernel's memory figures, read from /proc/meminfo: the project's one
// reader of that file, so that every component that asks how much memory
// is free (the engine's choice of a local model, the admission of local
// loads) gets the same figure.
//
// The file holds one "Name:   value" or "Name:   value kB" line per figure.
// Lines that do not have that shape (or whose value does not fit 64 bits)
// are skipped; the rest are kept by name, the first line of a name winning.
// Reading goes through the `FileSystem` seam and fails only when the file
// cannot be opened or read; a figure the kernel does not give is absent.
//
// Thread-safety: `read_meminfo` may be called from any thread at once;
// `MemInfo` is a value type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "halyn/core/file_system.hpp"
#include "halyn/core/fs.hpp"

namespace halyn_core {

inline constexpr std::string_view kMemInfoPath = "/proc/meminfo";

struct MemInfo {
  struct Figure {
    std::uint64_t value = 0;
    bool in_kib = false;  // the line ends in "kB"
    friend bool operator==(const Figure&, const Figure&) = default;
  };
  std::map<std::string, Figure, std::less<>> figures;

  // The named figure in bytes (saturating at the largest 64-bit value);
  // none when the file has no such line or the line has no "kB" unit.
  std::optional<std::uint64_t> bytes(std::string_view name) const;
  // The memory the kernel estimates can be given to a new program without
  // swapping ("MemAvailable"), in bytes.
  std::optional<std::uint64_t> available_bytes() const { return bytes("MemAvailable"); }
};

// The figures of the text of a meminfo file.
MemInfo parse_meminfo(std::string_view text);

// Reads and parses the meminfo file at `path`.
FsResult<MemInfo> read_meminfo(FileSystem& fs, const std::filesystem::path& path = kMemInfoPath);

}  // namespace halyn_core
