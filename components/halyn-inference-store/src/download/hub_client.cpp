#include "halyn/inference/download/hub_client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/atomic_file.hpp"
#include "halyn/core/path_component.hpp"
#include "halyn/core/text.hpp"
#include "halyn/core/url.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/hf_cache/hf_cache.hpp"
#include "download/paths.hpp"
#include "halyn/inference/registry/file_probe.hpp"

namespace halyn_inference::download {

namespace {

constexpr int kMaxRedirects = 10;

// "W/\"abc\"" and "\"abc\"" both name the blob abc.
std::string blob_name_of(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  std::string name;
  for (char c : etag) {
    if (c != '"') name += c;
  }
  return name;
}

bool safe_hub_name(std::string_view name) {
  return halyn_core::is_safe_path_component(name) && name.find('\\') == std::string_view::npos;
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto left = halyn_core::parse_absolute_url(a);
  const auto right = halyn_core::parse_absolute_url(b);
  return left && right && left->scheme == right->scheme && left->host == right->host && left->port == right->port;
}

// `location` of a redirect answered for `from`, made absolute.
std::string resolve_location(std::string_view from, std::string_view location) {
  if (halyn_core::parse_absolute_url(location)) return std::string(location);
  const auto base = halyn_core::parse_absolute_url(from);
  if (!base || !base->host) return std::string(location);
  std::string origin = base->scheme + "://" + *base->host;
  if (base->port) origin += fmt::format(":{}", *base->port);
  if (location.starts_with("/")) return origin + std::string(location);
  const std::size_t slash = base->path.rfind('/');
  return origin + base->path.substr(0, slash + 1) + std::string(location);
}

// A body on its way in: ".incoming-<pid>-<random>" in "blobs", which no blob
// name (an etag) takes.
const halyn_core::TemporaryNames& incoming_names() {
  static const halyn_core::TemporaryNames names{
      .prefix = ".incoming-", .fields = {{"-", halyn_core::TemporaryNames::Digits::lower_hex}}, .suffix = ""};
  return names;
}

std::filesystem::path incoming_path(const std::filesystem::path& blobs) {
  return blobs / fmt::format(".incoming-{}-{}", ::getpid(), random_hex128());
}

// A download killed mid-transfer (SIGKILL, SIGTERM) cannot remove its own
// incoming file: every repository's leftovers of processes that are gone go.
void remove_abandoned_transfers(halyn_core::FileSystem& fs, const std::filesystem::path& cache_dir) {
  auto repositories = fs.list(cache_dir);
  if (!repositories) return;
  for (const std::string& repository : *repositories) {
    halyn_core::remove_stale_temporaries(fs, cache_dir / repository / "blobs", incoming_names());
  }
}

// Writes a 2xx body to a fresh temporary file and counts its bytes; the body
// of any other answer is dropped. The file goes with the sink unless kept.
class BlobSink final : public halyn_http::HttpBodySink {
 public:
  BlobSink(halyn_core::FileSystem& fs, std::filesystem::path temporary) : fs_(fs), temporary_(std::move(temporary)) {}
  ~BlobSink() override {
    file_.reset();
    if (!kept_) (void)fs_.remove(halyn_core::kWorkingDirectory, temporary_);
  }

  boost::asio::awaitable<void> head(const halyn_http::HttpResponse& head) override {
    if (head.status < 200 || head.status >= 300) co_return;
    auto opened = fs_.open(halyn_core::kWorkingDirectory, temporary_,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (opened) {
      file_ = std::move(*opened);
    } else {
      failure_ = fmt::format("create {}: {}", temporary_.string(), opened.error().message);
    }
    co_return;
  }

  // Counts what arrived also after a failed write, so that the failure is
  // reported as the write's and not as a transfer cut short.
  boost::asio::awaitable<void> chunk(std::string_view bytes) override {
    if (!file_) co_return;
    received_ += bytes.size();
    if (failure_) co_return;
    if (auto written = fs_.write(file_.get(), bytes); !written) {
      failure_ = fmt::format("write {}: {}", temporary_.string(), written.error().message);
    }
    co_return;
  }

  // Syncs the complete body and answers a failure text, if any.
  std::optional<std::string> finish() {
    if (failure_) return failure_;
    if (!file_) return std::string("no body was written");
    if (auto synced = fs_.sync(file_.get()); !synced) {
      return fmt::format("sync {}: {}", temporary_.string(), synced.error().message);
    }
    file_.reset();
    return std::nullopt;
  }
  void keep() { kept_ = true; }
  std::uint64_t received() const { return received_; }
  const std::filesystem::path& path() const { return temporary_; }

 private:
  halyn_core::FileSystem& fs_;
  std::filesystem::path temporary_;
  halyn_core::UniqueFd file_;
  std::optional<std::string> failure_;
  std::uint64_t received_ = 0;
  bool kept_ = false;
};

struct HubHeaders {
  std::optional<std::string> revision;
  std::optional<std::string> etag;

  void take_from(const halyn_http::HttpResponse& response) {
    if (!revision) {
      if (auto value = response.header("X-Repo-Commit"); value && !value->empty()) revision = std::string(*value);
    }
    if (!etag) {
      auto value = response.header("X-Linked-Etag");
      if (!value || value->empty()) value = response.header("ETag");
      if (value && !value->empty()) etag = blob_name_of(*value);
    }
  }
};

// The length of the body as stored: a compressed answer's Content-Length
// is of the bytes on the wire, which were decoded on the way.
std::optional<std::uint64_t> announced_length(const halyn_http::HttpResponse& response) {
  if (const auto encoding = response.header("Content-Encoding");
      encoding && !encoding->empty() && halyn_core::to_lowercase(*encoding) != "identity") {
    return std::nullopt;
  }
  const auto value = response.header("Content-Length");
  if (!value) return std::nullopt;
  return halyn_core::parse_integer<std::uint64_t>(*value);
}

// Points `link` at `target` (relative), replacing whatever link was there.
std::optional<std::string> place_link(halyn_core::FileSystem& fs, const std::filesystem::path& target,
                                      const std::filesystem::path& link) {
  const std::filesystem::path staged = link.parent_path() / fmt::format(".{}.link-{}", ::getpid(), random_hex128());
  if (::symlink(target.c_str(), staged.c_str()) != 0) {
    return fmt::format("link {}: {}", link.string(), halyn_core::os_error(errno).message);
  }
  if (auto renamed = fs.rename(halyn_core::kWorkingDirectory, staged, halyn_core::kWorkingDirectory, link);
      !renamed) {
    (void)fs.remove(halyn_core::kWorkingDirectory, staged);
    return fmt::format("link {}: {}", link.string(), renamed.error().message);
  }
  return std::nullopt;
}

}  // namespace

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

bool is_safe_repo_file_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  for (std::string_view rest = name;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<std::filesystem::path> cached_snapshot_file(const std::filesystem::path& cache_dir,
                                                          std::string_view repo, std::string_view file,
                                                          halyn_core::FileSystem& fs) {
  if (!is_safe_repo_file_name(file)) return std::nullopt;
  const std::filesystem::path repo_dir = hf_cache::repo_dir_in(cache_dir, repo);
  auto ref = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, repo_dir / "refs" / "main",
                                           O_RDONLY | O_CLOEXEC);
  if (!ref) return std::nullopt;
  auto text = halyn_core::read_to_end(fs, ref->get());
  if (!text) return std::nullopt;
  const std::string revision(halyn_core::trim_whitespace(*text));
  if (!safe_hub_name(revision)) return std::nullopt;
  std::filesystem::path path = repo_dir / "snapshots" / revision / std::filesystem::path(std::string(file));
  if (!registry::detail::exists(fs, path)) return std::nullopt;
  return path;
}

HubClient::HubClient(hf_cache::HubClientConfig options, std::shared_ptr<halyn_http::HttpClient> http,
                     halyn_core::FileSystem& fs)
    : endpoint_(options.endpoint && !options.endpoint->empty() ? *options.endpoint
                                                               : std::string(kDefaultHubEndpoint)),
      cache_dir_(std::move(options.cache_dir)),
      token_(std::move(options.token)),
      http_(std::move(http)),
      fs_(fs) {
  while (endpoint_.size() > 1 && endpoint_.back() == '/') endpoint_.pop_back();
}

boost::asio::awaitable<HubResult> HubClient::get(std::string repo, std::string file) {
  if (auto cached = cached_snapshot_file(cache_dir_, repo, file, fs_)) co_return std::move(*cached);
  co_return co_await download(std::move(repo), std::move(file));
}

boost::asio::awaitable<HubResult> HubClient::download(std::string repo, std::string file) {
  if (!is_safe_repo_file_name(file)) {
    co_return std::unexpected(fmt::format("refusing unsafe repository file name \"{}\"", file));
  }
  const std::filesystem::path repo_dir = hf_cache::repo_dir_in(cache_dir_, repo);
  const std::filesystem::path blobs = repo_dir / "blobs";
  if (auto made = halyn_core::create_directories(fs_, blobs); !made) {
    co_return std::unexpected(fmt::format("create {}: {}", blobs.string(), made.error().message));
  }
  remove_abandoned_transfers(fs_, cache_dir_);

  const std::string url = fmt::format("{}/{}/resolve/main/{}", endpoint_, percent_encode_path(repo),
                                      percent_encode_path(file));
  BlobSink sink(fs_, incoming_path(blobs));
  HubHeaders headers;

  halyn_http::HttpRequest first;
  first.url = url;
  if (token_) first.secret_header("Authorization", halyn_core::SecretText("Bearer " + token_->reveal()));
  auto answered = co_await http_->stream(std::move(first), sink);
  if (!answered) co_return std::unexpected(answered.error().message);
  halyn_http::HttpResponse response = std::move(*answered);
  headers.take_from(response);
  if (response.status >= 300 && response.status < 400) {
    const auto location = response.header("Location");
    if (!location) co_return std::unexpected(halyn_http::status_text(response.status));
    // The first answer carried the hub's headers; the content host's answer
    // only fills in what it lacked. The token goes no further than the
    // endpoint's origin, here and at every later hop (halyn-http's rule).
    halyn_http::HttpRequest next;
    next.url = resolve_location(response.url.empty() ? url : response.url, *location);
    next.follow_redirects = true;
    next.max_redirects = kMaxRedirects - 1;
    if (token_ && same_origin(next.url, endpoint_)) {
      next.secret_header("Authorization", halyn_core::SecretText("Bearer " + token_->reveal()));
    }
    auto followed = co_await http_->stream(std::move(next), sink);
    if (!followed) co_return std::unexpected(followed.error().message);
    response = std::move(*followed);
    headers.take_from(response);
  }
  if (response.status < 200 || response.status >= 300) {
    co_return std::unexpected(halyn_http::status_text(response.status));
  }
  if (!headers.revision || !headers.etag) {
    // Some hub mirrors and caches put the revision and the etag only on the
    // answer to HEAD, which is where the hub's own client reads them: ask
    // the same address once more, without its body and without following a
    // redirect (its first answer carries them).
    halyn_http::HttpRequest probe;
    probe.method = "HEAD";
    probe.url = url;
    if (token_) probe.secret_header("Authorization", halyn_core::SecretText("Bearer " + token_->reveal()));
    if (auto head = co_await http_->send(std::move(probe)); head) headers.take_from(*head);
  }
  if (!headers.revision) co_return std::unexpected(std::string("the hub's answer has no X-Repo-Commit header"));
  if (!headers.etag) co_return std::unexpected(std::string("the hub's answer has no ETag header"));
  if (!safe_hub_name(*headers.revision)) {
    co_return std::unexpected(fmt::format("refusing unsafe revision \"{}\" from the hub", *headers.revision));
  }
  if (!safe_hub_name(*headers.etag)) {
    co_return std::unexpected(fmt::format("refusing unsafe blob name \"{}\" from the hub", *headers.etag));
  }
  if (auto length = announced_length(response); length && *length != sink.received()) {
    co_return std::unexpected(fmt::format("transfer cut short: {} of {} bytes", sink.received(), *length));
  }
  if (auto failed = sink.finish()) co_return std::unexpected(std::move(*failed));

  const std::filesystem::path blob = blobs / *headers.etag;
  if (auto renamed = fs_.rename(halyn_core::kWorkingDirectory, sink.path(), halyn_core::kWorkingDirectory, blob);
      !renamed) {
    co_return std::unexpected(fmt::format("store {}: {}", blob.string(), renamed.error().message));
  }
  sink.keep();
  (void)halyn_core::sync_directory(fs_, blobs);

  const std::filesystem::path relative_file(file);
  const std::filesystem::path snapshot = repo_dir / "snapshots" / *headers.revision / relative_file;
  if (auto made = halyn_core::create_directories(fs_, snapshot.parent_path()); !made) {
    co_return std::unexpected(fmt::format("create {}: {}", snapshot.parent_path().string(), made.error().message));
  }
  std::filesystem::path target;
  const auto depth = std::distance(relative_file.begin(), relative_file.end());
  for (std::ptrdiff_t up = 0; up < depth + 1; ++up) target /= "..";
  target = target / "blobs" / *headers.etag;
  if (auto failed = place_link(fs_, target, snapshot)) co_return std::unexpected(std::move(*failed));

  const std::filesystem::path refs = repo_dir / "refs";
  if (auto made = halyn_core::create_directories(fs_, refs); !made) {
    co_return std::unexpected(fmt::format("create {}: {}", refs.string(), made.error().message));
  }
  if (auto written = halyn_core::write_file_atomically(fs_, refs / "main", *headers.revision); !written) {
    co_return std::unexpected(fmt::format("write {}: {}", (refs / "main").string(), written.error().message));
  }
  co_return snapshot;
}

}  // namespace halyn_inference::download
