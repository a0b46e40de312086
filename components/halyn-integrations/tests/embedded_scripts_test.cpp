// The scripts the backends hand to osascript and the helpers' Swift sources
// are compiled in from their files under src/scripts: what runs is each
// file's bytes, every one of them, with nothing added before or after. (The
// EventKit helper's cache key is a digest of its source, so one byte more
// would also recompile every installed helper.)
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "halyn/integrations/apple/backend.hpp"
#include "halyn/integrations/helpers.hpp"
#include "halyn/integrations/mail/backend.hpp"
#include "halyn/integrations/messages/backend.hpp"
#include "halyn/testing/file_fixtures.hpp"

namespace embedded_scripts_test {

namespace integrations = halyn_integrations;

struct Case {
  std::string_view file;
  std::string_view embedded;
  std::string_view opening;
};

TEST(EmbeddedScripts, EachIsItsFileByteForByte) {
  const Case cases[] = {
      {"mail.js", integrations::mail::backend::kMailScript, "function run(argv) {\n"},
      {"messages.js", integrations::messages::backend::kMessagesScript, "function run(argv) {\n"},
      {"notes.js", integrations::apple::kNotesScript, "function run(argv) {\n"},
      {"reminders.js", integrations::apple::kRemindersScript, "function run(argv) {\n"},
      {"photos.js", integrations::apple::kPhotosScript, "function run(argv) {\n"},
      {"eventkit_helper.swift", integrations::helpers::eventkit_helper().source,
       "import Foundation\nimport EventKit\n"},
      {"contacts_helper.swift", integrations::helpers::contacts_helper().source,
       "import Foundation\nimport Contacts\n"},
  };
  const auto scripts = std::filesystem::path(HALYN_SOURCE_DIR) / "components" / "halyn-integrations" / "src" / "scripts";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.embedded, halyn_testing::read_file(scripts / c.file));
    EXPECT_TRUE(c.embedded.starts_with(c.opening));
    EXPECT_TRUE(c.embedded.ends_with("}\n"));
  }
}

}  // namespace embedded_scripts_test
