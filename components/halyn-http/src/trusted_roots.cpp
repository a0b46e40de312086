#include "trusted_roots.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "halyn/core/env.hpp"
#include "halyn/core/file_system.hpp"

namespace halyn_http::detail {
namespace {

using halyn_core::fail;
using halyn_core::Result;

// The text of OpenSSL's most recent error, or `fallback`; clears the queue.
std::string openssl_reason(std::string_view fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  } else {
    reason = fallback;
  }
  ERR_clear_error();
  return reason;
}

// Every certificate of `pem`, or why none could be read.
Result<std::vector<X509*>, std::string> read_pem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return std::unexpected(openssl_reason("out of memory"));
  std::vector<X509*> certs;
  ERR_clear_error();
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
  // Reading stops at the end of the text or at a block that does not parse.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  BIO_free(bio);
  std::string why;
  if (!clean_end) {
    why = openssl_reason("unreadable certificate");
  } else if (certs.empty()) {
    why = "no certificate in it";
  }
  ERR_clear_error();
  if (why.empty()) return certs;
  for (X509* cert : certs) X509_free(cert);
  return std::unexpected(why);
}

// A certificate given twice (the same root in both sources) is no fault.
void add_all(X509_STORE* store, const std::vector<X509*>& certs) {
  for (X509* cert : certs) X509_STORE_add_cert(store, cert);
  ERR_clear_error();
}

// The value of `variable` when set, else OpenSSL's built-in default.
std::pair<std::string, bool> default_path(const char* variable, const char* fallback) {
  if (auto value = halyn_core::env_value(variable); value && !value->empty()) return {*value, true};
  return {fallback, false};
}

// The certificates of the system's CA file, parsed once per version of it:
// every client reads the file's identity (device, inode, size, change time)
// and parses the file again only when it differs from the last one parsed, so
// a client built after SSL_CERT_FILE named another file, or after the bundle
// was rewritten, trusts what the file holds then. Parsing the bundle is most
// of what building a client costs.
using ParsedRoots = std::shared_ptr<const std::vector<X509*>>;

ParsedRoots own_roots(std::vector<X509*> certs) {
  return ParsedRoots(new std::vector<X509*>(std::move(certs)), [](const std::vector<X509*>* parsed) {
    for (X509* cert : *parsed) X509_free(cert);
    delete parsed;
  });
}

Result<ParsedRoots, HttpError> system_file_roots(halyn_core::FileSystem& fs, const std::string& file, int fd) {
  struct Parsed {
    std::string path;
    struct stat identity {};
    ParsedRoots certs;
  };
  static std::mutex guard;
  static auto& last = *new Parsed;  // kept to the end of the process
  auto identity = fs.stat(fd);
  const auto same = [&](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  };
  if (identity) {
    std::lock_guard lock(guard);
    if (last.certs && last.path == file && same(last.identity, *identity)) return last.certs;
  }
  auto text = halyn_core::read_to_end(fs, fd);
  if (!text) return fail(HttpErrc::build_failed, fmt::format("couldn't read the certificate file {}: {}", file, text.error().message));
  auto certs = read_pem(*text);
  if (!certs) {
    return fail(HttpErrc::build_failed, fmt::format("couldn't load the certificate file {}: {}", file, certs.error()));
  }
  auto parsed = own_roots(std::move(*certs));
  if (identity) {
    std::lock_guard lock(guard);
    last = Parsed{file, *identity, parsed};
  }
  return parsed;
}

Result<void, HttpError> add_system_store(X509_STORE* store) {
  auto& fs = halyn_core::default_file_system();
  const auto [file, file_named] = default_path(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  const auto [dir, dir_named] = default_path(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  bool found = false;
  auto opened = halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, file, O_RDONLY | O_CLOEXEC);
  if (opened) {
    HALYN_ASSIGN_OR_RETURN(auto certs, system_file_roots(fs, file, opened->get()));
    add_all(store, *certs);
    found = true;
  } else if (file_named) {
    return fail(HttpErrc::build_failed, fmt::format("couldn't read the certificate file {}: {}", file, opened.error().message));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == nullptr || X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM) != 1) {
      return fail(HttpErrc::build_failed, fmt::format("couldn't use the certificate directory {}: {}", dir,
                                                      openssl_reason("lookup refused")));
    }
    found = true;
  } else if (dir_named) {
    return fail(HttpErrc::build_failed, fmt::format("the certificate directory {} is not a directory", dir));
  }
  if (!found) return fail(HttpErrc::build_failed, fmt::format("no certificate store at {} or {}", file, dir));
  return {};
}

// The bundle is read and checked once, its certificates kept for the
// process: it cannot change while the process runs.
const Result<std::vector<X509*>, std::string>& bundled_roots() {
  static const auto& certs = *new Result<std::vector<X509*>, std::string>(read_pem(bundled_roots_pem()));
  return certs;
}

}  // namespace

Result<std::shared_ptr<const TrustedRoots>, HttpError> TrustedRoots::load(const TlsRootSources& sources) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return fail(HttpErrc::build_failed, "out of memory for the certificate store");
  std::shared_ptr<const TrustedRoots> roots(new TrustedRoots(store));
  if (!sources.builtin) return roots;
  if (sources.system_store) HALYN_TRY(add_system_store(store));
  if (sources.bundled) {
    const auto& certs = bundled_roots();
    if (!certs) {
      return fail(HttpErrc::build_failed, fmt::format("couldn't load the bundled CA certificates: {}", certs.error()));
    }
    add_all(store, *certs);
  }
  return roots;
}

std::shared_ptr<const TrustedRoots> TrustedRoots::none() {
  X509_STORE* store = X509_STORE_new();
  return std::shared_ptr<const TrustedRoots>(new TrustedRoots(store));
}

TrustedRoots::~TrustedRoots() { X509_STORE_free(store_); }

void TrustedRoots::install(void* ssl_ctx) const {
  if (store_ != nullptr) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store_);
}

}  // namespace halyn_http::detail
