// The coding-project methods, over the daemon's "coder.projects.*".
//
// The daemon keeps the projects and names each by a slug. The one check made
// here is that a builder draft is JSON ("invalid builder_draft JSON: {}",
// nothing sent); every other value goes unchanged, an empty text included.
// Each call is one request answering the whole result as compact JSON text.
//
// Rows are constants; any thread.
#pragma once

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::projects {

namespace rows {

// The draft is sent as the value it reads as, of any JSON kind, not as text.
inline constexpr RowParam kCreate[] = {
    {.name = "name"},
    {.name = "kind", .presence = Presence::when_given},
    {.name = "existing_agent_id", .presence = Presence::when_given, .keyword_only = true},
    {.name = "builder_draft_json",
     .kind = MemberKind::json,
     .presence = Presence::when_given,
     .member = "builder_draft",
     .json_error = CallErrc::invalid_builder_draft_json,
     .keyword_only = true},
};
inline constexpr RowParam kSlug[] = {{.name = "slug"}};

}  // namespace rows

inline constexpr MethodRow kMethods[] = {
    {.name = "project_create",
     .method = "coder.projects.create",
     .form = ParamsForm::members,
     .members = rows::kCreate,
     .description = "Create a coding project from a name and, optionally, a kind, the id of an existing agent and "
                    "a builder draft (JSON text, sent as the value it reads as). A draft that is not JSON raises "
                    "RuntimeError and sends nothing."},
    {.name = "project_get",
     .method = "coder.projects.get",
     .form = ParamsForm::members,
     .members = rows::kSlug,
     .description = "The project named by its slug, as JSON text."},
    {.name = "project_list",
     .method = "coder.projects.list",
     .form = ParamsForm::fixed,
     .description = "The coding projects, as JSON text."},
};

}  // namespace halyn_ffi_common::projects
