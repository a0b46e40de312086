#include "halyn/core/fs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halyn_core {

FsError os_error(int code) {
  return FsError(make_error(FsErrc::os, std::strerror(code), code), code);
}

FsError last_os_error() { return os_error(errno); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace halyn_core
