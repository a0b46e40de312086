#include "remote/request_frame.hpp"

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "halyn/inference/protocol/google.hpp"
#include "halyn/inference/remote/request_preparation.hpp"

namespace halyn_inference::remote::detail {
namespace {

using schema::ApiProtocol;

constexpr std::string_view kDefaultAzureApiVersion = "2024-10-21";

std::optional<std::string_view> api_version_of(const schema::ModelSchema& row) {
  if (const auto* remote = std::get_if<schema::ModelSource::RemoteApi>(&row.source); remote && remote->api_version) {
    return *remote->api_version;
  }
  return std::nullopt;
}

std::string url_for(const schema::ModelSchema& row, const RequestAuthority& authority,
                    const protocol::ProtocolHandler& handler, std::string_view model) {
  switch (authority.protocol) {
    case ApiProtocol::google: return protocol::google_url(authority.endpoint, model, authority.api_key.reveal());
    case ApiProtocol::azure_open_ai: {
      return fmt::format("{}/openai/deployments/{}/chat/completions?api-version={}",
                         halyn_core::without_trailing_slashes(authority.endpoint), model,
                         api_version_of(row).value_or(kDefaultAzureApiVersion));
    }
    case ApiProtocol::vertex_ai: return protocol::vertex_url(authority.endpoint, model);
    default: return format_endpoint(authority.endpoint, chat_path_for(row, handler));
  }
}

bool has_header(const std::vector<halyn_http::HttpRequestHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (halyn_core::ascii_iequals(header.name, name)) return true;
  }
  return false;
}

}  // namespace

RequestFrame build_request_frame(const schema::ModelSchema& row, const RequestAuthority& authority,
                                 const protocol::ProtocolHandler& handler, std::string_view model) {
  RequestFrame frame;
  frame.url = halyn_core::SecretText(url_for(row, authority, handler, model));
  frame.headers = handler.auth_headers(authority.api_key);
  if (!has_header(frame.headers, "Content-Type")) frame.headers.push_back({"Content-Type", std::string("application/json")});
  return frame;
}

std::shared_ptr<const RequestFrame> RequestFrames::frame_for(const schema::ModelSchema& row,
                                                             const RequestAuthority& authority,
                                                             const protocol::ProtocolHandler& handler,
                                                             std::string_view model) {
  auto same_inputs = [&](const Kept& kept) {
    return kept.protocol == authority.protocol && kept.endpoint == authority.endpoint && kept.model == model &&
           kept.api_version == api_version_of(row) && kept.api_key == authority.api_key;
  };
  const std::lock_guard lock(mutex_);
  auto row_entry = kept_.find(row.id);
  if (row_entry != kept_.end()) {
    auto key_entry = row_entry->second.find(authority.key_id);
    if (key_entry != row_entry->second.end() && same_inputs(key_entry->second)) return key_entry->second.frame;
  } else {
    row_entry = kept_.emplace(row.id, std::map<std::string, Kept, std::less<>>{}).first;
  }
  const std::optional<std::string_view> version = api_version_of(row);
  Kept kept{authority.protocol, authority.endpoint, std::string(model),
            version ? std::optional<std::string>(*version) : std::nullopt, authority.api_key,
            std::make_shared<const RequestFrame>(build_request_frame(row, authority, handler, model))};
  auto frame = kept.frame;
  row_entry->second.insert_or_assign(authority.key_id, std::move(kept));
  return frame;
}

}  // namespace halyn_inference::remote::detail
