#include "halyn/inference/stream/sse_decoder.hpp"

#include <cstring>

namespace halyn_inference::stream {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first CR or LF of `text`, or its size. Streams end their lines in LF
// far more often than in CR, so the LF is found first and only the bytes
// before it are searched for a CR.
std::size_t line_end(std::string_view text) {
  const char* begin = text.data();
  const void* lf = std::memchr(begin, '\n', text.size());
  std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : text.size();
  const void* cr = std::memchr(begin, '\r', end);
  return cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - begin) : end;
}

}  // namespace

void SseDecoder::feed(std::string_view chunk, Dispatch dispatch) {
  if (!started_) {
    // The mark may itself be split between chunks: hold its bytes until it
    // is whole or proven not to be one.
    while (!chunk.empty() && bom_seen_ < kByteOrderMark.size() && chunk.front() == kByteOrderMark[bom_seen_]) {
      ++bom_seen_;
      chunk.remove_prefix(1);
    }
    if (bom_seen_ < kByteOrderMark.size()) {
      if (chunk.empty()) return;
      partial_.assign(kByteOrderMark.substr(0, bom_seen_));
    }
    started_ = true;
  }
  if (skip_lf_ && !chunk.empty()) {
    skip_lf_ = false;
    if (chunk.front() == '\n') chunk.remove_prefix(1);
  }
  while (!chunk.empty()) {
    std::size_t end = line_end(chunk);
    if (end == chunk.size()) {
      partial_.append(chunk);
      return;
    }
    if (partial_.empty()) {
      line(chunk.substr(0, end), dispatch);
    } else {
      partial_.append(chunk.substr(0, end));
      line(partial_, dispatch);
      partial_.clear();
    }
    if (chunk[end] == '\r') {
      if (end + 1 == chunk.size()) {
        skip_lf_ = true;
        return;
      }
      if (chunk[end + 1] == '\n') ++end;
    }
    chunk.remove_prefix(end + 1);
  }
}

void SseDecoder::line(std::string_view text, Dispatch dispatch) {
  if (text.empty()) {
    if (has_data_) dispatch.call(dispatch.context, name_, data_);
    name_.clear();
    data_.clear();
    has_data_ = false;
    return;
  }
  if (text.front() == ':') return;
  std::size_t colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    name_.assign(value);
  }
}

}  // namespace halyn_inference::stream
