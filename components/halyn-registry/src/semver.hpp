// Semantic versions (Semantic Versioning 2.0.0) and version requirements, as
// the install check reads them.
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"

namespace halyn_registry::install::semver {

// A pre-release: dot-separated identifiers; empty means none, which ranks
// above every pre-release.
struct Prerelease {
  std::vector<std::string> identifiers;
  bool empty() const { return identifiers.empty(); }
};

// -1, 0 or 1 as `a` ranks below, with or above `b` (SemVer precedence).
int compare(const Prerelease& a, const Prerelease& b);

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  Prerelease pre;
  std::string build;

  // major.minor.patch[-pre][+build]
  std::string text() const;
};

// The whole text as one version, or the parser's error text.
halyn_core::Result<Version, std::string> parse_version(std::string_view text);

struct Comparator {
  enum class Op { exact, greater, greater_eq, less, less_eq, tilde, caret, wildcard };
  Op op = Op::caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  Prerelease pre;
};

// No comparators: every version without a pre-release matches.
struct Requirement {
  std::vector<Comparator> comparators;
  bool matches(const Version& version) const;
};

halyn_core::Result<Requirement, std::string> parse_requirement(std::string_view text);

}  // namespace halyn_registry::install::semver
