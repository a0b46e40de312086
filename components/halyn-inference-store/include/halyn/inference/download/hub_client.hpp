// Our own client of the model hub's file downloads, keeping the hub cache
// layout every process of the system (and the hub's own tools) reads:
//
//   <cache>/models--<org>--<name>/blobs/<etag>         the file contents
//   <cache>/models--<org>--<name>/snapshots/<rev>/<file>  relative links to them
//   <cache>/models--<org>--<name>/refs/main            the revision of main
//
// A fetch is GET "{endpoint}/{repo}/resolve/main/{file}" (each path segment
// percent-encoded). The revision comes from `X-Repo-Commit`, the blob name
// from `X-Linked-Etag` or `ETag`, read from the first answer (a redirect to a
// content host carries them; the host's own answer fills in what it lacked);
// when the answers to GET still lack either, one HEAD of the same address
// (not followed) supplies them, as hub mirrors that keep them off GET need.
// At most 10 redirects are followed; the access token is sent only to the
// endpoint's own origin and never appears in an error or a log line. How
// long the hub may stay silent is the HTTP client's setting
// (download::model_download_settings).
//
// What stays true of the cache:
// - the body streams to a unique temporary file in "blobs" and is renamed to
//   its blob name only once every announced byte arrived, so a failed or cut
//   transfer leaves no blob behind;
// - that temporary goes on every failure (an error answer, a cut, a failed
//   write or rename, cancellation); the ones of killed processes go when the
//   next download into the same cache starts, from every repository;
// - names that come from the hub (etag, revision) and the requested file name
//   become paths only when they cannot leave the repository directory;
// - refs/main is replaced atomically.
//
// Thread-safety: one client may serve any number of fetches at once; two
// fetches of one file race only to install the same content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/http/client.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"

namespace halyn_inference::download {

// The hub's address when no endpoint is configured.
inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";

// Errors are texts: the hub client's message, embedded by callers in their
// own ("{file}: {message}").
using HubResult = halyn_core::Result<std::filesystem::path, std::string>;

class HubClient {
 public:
  // The configuration is hf_cache::api()'s: the cache directory, the token
  // and the endpoint (kDefaultHubEndpoint when none or empty).
  HubClient(hf_cache::HubClientConfig options, std::shared_ptr<halyn_http::HttpClient> http,
            halyn_core::FileSystem& fs = halyn_core::default_file_system());

  const std::string& endpoint() const { return endpoint_; }
  const std::filesystem::path& cache_dir() const { return cache_dir_; }

  // The file in the snapshot that refs/main names, fetched first when it is
  // not there yet.
  boost::asio::awaitable<HubResult> get(std::string repo, std::string file);
  // Fetches the file whatever the cache holds.
  boost::asio::awaitable<HubResult> download(std::string repo, std::string file);

 private:
  std::string endpoint_;
  std::filesystem::path cache_dir_;
  std::optional<halyn_core::SecretText> token_;
  std::shared_ptr<halyn_http::HttpClient> http_;
  halyn_core::FileSystem& fs_;
};

// Without any network: the path of `file` in the snapshot that refs/main of
// `repo` names in `cache_dir`, when it exists there (links followed).
std::optional<std::filesystem::path> cached_snapshot_file(
    const std::filesystem::path& cache_dir, std::string_view repo, std::string_view file,
    halyn_core::FileSystem& fs = halyn_core::default_file_system());

// "/" kept, every byte outside the unreserved set written %XX.
std::string percent_encode_path(std::string_view path);

// True when `name` is a repository file name that stays inside the directory
// it is joined to: not empty, relative, no "." or ".." component and no "\"
// or NUL.
bool is_safe_repo_file_name(std::string_view name);

}  // namespace halyn_inference::download
