#include "halyn/core/fs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halyn_core {

FsError os_error(int code) {
  return FsError(make_error(FsErrc::os, std::strerror(code), code), code);
}

std::string os_reason(const FsError& error) {
  if (error.os_code != 0) return std::strerror(error.os_code);
  return error.message;
}

FailureClass errno_failure_class(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
    case ESRCH:
    case ENXIO: return FailureClass::not_found;
    case EACCES:
    case EPERM:
    case EROFS: return FailureClass::permission_denied;
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY: return FailureClass::conflict;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EMFILE:
    case ENFILE:
    case ENOMEM: return FailureClass::resource_exhausted;
    case EAGAIN:
    case EINTR:
    case EBUSY:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH: return FailureClass::unavailable;
    case ETIMEDOUT: return FailureClass::deadline_exceeded;
    case ECANCELED: return FailureClass::cancelled;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EISDIR:
    case EXDEV:
    case EILSEQ: return FailureClass::invalid_input;
    default: return FailureClass::internal;
  }
}

FsError last_os_error() { return os_error(errno); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace halyn_core
