#include "vllm_pool/server_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>


namespace halyn_inference::vllm_pool::detail {

namespace {

bool plain_file_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::string server_log_file_name(std::string_view model_id) {
  std::string id;
  id.reserve(model_id.size());
  for (char c : model_id) id.push_back(plain_file_name_byte(c) ? c : '_');
  if (!id.empty() && id.front() == '.') id.front() = '_';
  return "vllm-mlx-" + id + ".log";
}

halyn_core::FsResult<std::uint16_t> free_loopback_port() {
  halyn_core::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(halyn_core::last_os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(halyn_core::last_os_error());
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(halyn_core::last_os_error());
  }
  return ntohs(address.sin_port);
}

}  // namespace halyn_inference::vllm_pool::detail
