// The media and web methods: image and video generation with the daemon's
// installed models, web search and page fetching.
//
// Each method is one request whose whole result it answers. The generation
// requests are checked only for being JSON; the daemon judges their shape.
// "image.generate" and "video.generate" wait longer than other calls: the
// client gives them read time-outs of their own.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::media_web {

namespace detail {
inline constexpr RowParam kFetch[] = {{.name = "url"}};
inline constexpr RowParam kSearch[] = {{.name = "query"},
                                       {.name = "max_results", .kind = MemberKind::u32, .presence = Presence::when_given}};
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "generate_image",
     .method = "image.generate",
     .request_error = CallErrc::invalid_generate_image_json,
     .description = "Generate an image with the daemon's installed models: {prompt, model?, width?, height?, "
                    "steps?, guidance?, seed?, output_path?, ...}. Returns the generation result as JSON text."},
    {.name = "generate_video",
     .method = "video.generate",
     .request_error = CallErrc::invalid_generate_video_json,
     .description = "Generate a video from a text or image prompt with the daemon's installed models. Returns "
                    "the generation result as JSON text."},
    {.name = "web_fetch",
     .method = "web_fetch",
     .form = ParamsForm::members,
     .members = detail::kFetch,
     .description = "Fetch a web page and extract its readable text; returns {url, status, content_type, title?, "
                    "text} as JSON text."},
    {.name = "search",
     .method = "search",
     .form = ParamsForm::members,
     .members = detail::kSearch,
     .description = "Search the web with the daemon's search backend; returns {query, source, results} as JSON "
                    "text."},
};

}  // namespace halyn_ffi_common::media_web
