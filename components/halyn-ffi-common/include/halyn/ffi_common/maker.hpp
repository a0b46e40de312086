// The maker-service methods: the hosted services reached through the
// daemon, which holds the signed-in account.
//
// Each method is one request whose whole result it answers; nothing is
// checked on this side.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::maker {

namespace detail {
inline constexpr RowParam kDocument[] = {
    {.name = "content_brief"},
    {.name = "output_file_path"},
    {.name = "document_type", .presence = Presence::when_given},
    {.name = "title", .presence = Presence::when_given},
    {.name = "author", .presence = Presence::when_given},
};
}  // namespace detail

inline constexpr MethodRow kMethods[] = {
    {.name = "ostrel_capabilities",
     .method = "ostrel.capabilities",
     .form = ParamsForm::fixed,
     .description = "What the signed-in account can do, as JSON text: its identity, its Microsoft 365 "
                    "entitlements and whether the hosted services are reachable."},
    {.name = "ostrel_m365_generate_document",
     .method = "ostrel.m365.generate_document",
     .form = ParamsForm::members,
     .members = detail::kDocument,
     .description = "Have the hosted service write a Word document from a brief and save it at output_file_path "
                    "in the connected drive (document_type defaults to \"Report\" there). Returns {file_id, "
                    "web_url, ...} as JSON text."},
};

}  // namespace halyn_ffi_common::maker
