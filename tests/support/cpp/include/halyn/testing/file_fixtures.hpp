// Small helpers for the tests of the file layer and of the journals built on
// it: one-line file reads, writes and mode queries, the scratch directory,
// and the two ways a journal is opened for appending.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "halyn/core/jsonl.hpp"
#include "halyn/core/private_files.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of `path` without their line feeds (a log of one record a
// line); none when there is no such file.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// The permission bits of `path` itself (a link is not followed).
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The two ways a journal is opened for appending; both must keep the same
// promises about rows.
enum class Opener { plain, owner_private };

inline halyn_core::FsResult<halyn_core::UniqueFd> open_journal(halyn_core::FileSystem& fs, Opener opener,
                                                               const std::filesystem::path& path) {
  return opener == Opener::plain ? halyn_core::open_jsonl_for_append(fs, path)
                                 : halyn_core::open_private_append(fs, path);
}

}  // namespace halyn_testing
