#include "halyn/browser/models.hpp"

namespace halyn_browser {

std::string default_path() { return "/"; }

}  // namespace halyn_browser
