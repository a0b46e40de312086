// The built-in model catalog: "builtin_catalog.json", 70 rows embedded in
// the component when it is built, followed by the curated OpenRouter rows
// (openrouter::curated_schemas).
//
// The embedded text is parsed once per process, on the first call, under a
// once-only guard; later calls copy the parsed rows and never parse again.
// The build checks that the text parses to its 70 rows (the program
// builtin_catalog_check), so the stop on a text that does not parse is
// never reached by a built module.
//
// Thread-safety: any thread; concurrent first calls parse once and see the
// same rows.
#pragma once

#include <vector>

#include "halyn/inference/schema/model_schema.hpp"

namespace halyn_inference::registry {

// A fresh list: the embedded rows in file order, then the curated OpenRouter
// rows in their order (built afresh, as they follow `OSTREL_API_BASE`).
std::vector<schema::ModelSchema> builtin_catalog();

}  // namespace halyn_inference::registry
