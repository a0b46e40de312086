// The framing of a server-sent event stream, fed in chunks of any size as
// they arrive: bytes in, (event name, data) pairs out.
//
// The event-stream rules: a line ends at CR LF, LF or CR (a CR LF split
// between two chunks is still one line end); a blank line dispatches the
// event collected so far; "event" sets the name and each "data" line adds
// to the data, several joined by LF; one blank after a field's colon is
// removed; a line starting with ":" is a comment; "id", "retry" and any
// other field are ignored; an event without a data line is not dispatched;
// a byte-order mark at the very start is skipped. An event still open when
// the stream ends is dropped: nothing dispatches it.
//
// The name is empty when the event had no "event" line. The views handed
// to the callback live until it returns.
//
// Thread-safety: one decoder per stream, used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace halyn_inference::stream {

class SseDecoder {
 public:
  // Calls `on_event(std::string_view name, std::string_view data)` for each
  // event the chunk completes, in order.
  template <class OnEvent>
  void feed(std::string_view chunk, OnEvent&& on_event) {
    using Callback = std::remove_reference_t<OnEvent>;
    feed(chunk, Dispatch{&on_event, [](void* context, std::string_view name, std::string_view data) {
                           (*static_cast<Callback*>(context))(name, data);
                         }});
  }

 private:
  struct Dispatch {
    void* context;
    void (*call)(void*, std::string_view, std::string_view);
  };

  void feed(std::string_view chunk, Dispatch dispatch);
  void line(std::string_view text, Dispatch dispatch);

  std::string partial_;  // the bytes of a line not yet ended
  std::string name_;
  std::string data_;
  bool has_data_ = false;
  bool skip_lf_ = false;     // the last chunk ended in CR: a leading LF belongs to it
  std::size_t bom_seen_ = 0;  // bytes of a leading byte-order mark matched so far
  bool started_ = false;      // past the place where a byte-order mark may be
};

}  // namespace halyn_inference::stream
