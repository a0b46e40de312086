// Safari bookmarks through a plutil double that converts a property list
// the test writes, the standard file locations under a HOME of the test's
// own, and the Keychain status from the fake keychain tool.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/apple/backend.hpp"
#include "halyn/testing/checking_build.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/python_scripts.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"

namespace apple_files_test {

namespace apple = halyn_integrations::apple;
using halyn_core::json::Json;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;

template <class T>
std::string text_of(const halyn_integrations::IntegrationResult<T>& result) {
  if (!result) return "error: " + result.error().message;
  return halyn_core::json::write(halyn_core::json::to_value(*result));
}

// A HOME of its own and a plutil that converts with Python's plistlib, as
// the real one does: "-convert json -o - FILE"; a missing file is its exit
// 1 with a message on standard error.
struct BookmarksFixture {
  ScratchDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScratchDir tools;
  ScopedEnv plutil{"HALYN_TEST_PLUTIL_TOOL", (tools.path() / "plutil").string()};

  BookmarksFixture() {
    std::ofstream(tools.path() / "plutil")
        << halyn_testing::python_script_header()
        << "import json, plistlib, sys\n"
        << "args = sys.argv[1:]\n"
        << "assert args[:4] == ['-convert', 'json', '-o', '-'], args\n"
        << "try:\n"
        << "    data = plistlib.load(open(args[4], 'rb'))\n"
        << "except FileNotFoundError:\n"
        << "    sys.stderr.write('  ' + args[4] + ': file does not exist or is not readable  \\n')\n"
        << "    sys.exit(1)\n"
        << "print(json.dumps(data))\n";
    ::chmod((tools.path() / "plutil").c_str(), 0755);
  }

  // Writes the bookmarks tree as Safari's property list.
  void bookmarks(const Json& tree) const {
    std::filesystem::create_directories(home.path() / "Library" / "Safari");
    halyn_testing::ScratchDir scratch;
    std::ofstream(scratch.path() / "tree.json") << tree.dump();
    halyn_core::ProcessSpec spec;
    spec.argv = {halyn_testing::python_interpreter(), "-c",
                 "import json, plistlib, sys; plistlib.dump(json.load(open(sys.argv[1])), open(sys.argv[2], 'wb'))",
                 (scratch.path() / "tree.json").string(), apple::bookmarks_file().string()};
    auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
    ASSERT_TRUE(ran && ran->status.success());
  }
};

Json leaf(std::string url, std::optional<std::string> title = std::nullopt, std::optional<std::string> uri = std::nullopt) {
  Json node = {{"URLString", url}, {"WebBookmarkType", "WebBookmarkTypeLeaf"}};
  if (title) node["Title"] = *title;
  if (uri) node["URIDictionary"] = {{"title", *uri}};
  return node;
}

Json folder(Json children) { return {{"Title", "F"}, {"Children", std::move(children)}}; }

TEST(Bookmarks, WalksTheTreeDepthFirstUpToTheLimit) {
  HALYN_REQUIRE_CHECKING_BUILD();
  BookmarksFixture fixture;
  Json self_and_children = leaf("https://p/", "Parent");
  self_and_children["Children"] = Json::array({leaf("https://c/", "Child")});
  fixture.bookmarks(folder(Json::array({
      folder(Json::array({leaf("https://a/", std::nullopt, "From URI"), leaf("https://b/", "Title B"), leaf("https://u/")})),
      self_and_children,
  })));
  struct Case {
    std::uint64_t limit;
    std::string titles;
  };
  const Case cases[] = {
      {0, ""},
      {2, "From URI|Title B|"},
      {3, "From URI|Title B|https://u/|"},
      {100, "From URI|Title B|https://u/|Parent|Child|"},
  };
  for (const auto& c : cases) {
    auto listing = apple::bookmarks_list(c.limit);
    ASSERT_TRUE(listing.has_value()) << text_of(listing);
    EXPECT_TRUE(listing->available);
    EXPECT_EQ(listing->backend, "safari_bookmarks");
    std::string titles;
    for (const auto& b : listing->bookmarks) {
      titles += b.title + "|";
      EXPECT_EQ(b.source, "safari");
    }
    EXPECT_EQ(titles, c.titles) << c.limit;
  }
}

TEST(Bookmarks, TheWalkStopsDescendingAtTheLimit) {
  std::vector<apple::Bookmark> out;
  // The limit is reached inside the first folder; values of other shapes add nothing.
  Json tree = folder(Json::array({folder(Json::array({leaf("1"), leaf("2"), leaf("3")})), leaf("4")}));
  apple::backend::collect_bookmarks(tree, out, 2);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[1].url, "2");
  out.clear();
  apple::backend::collect_bookmarks(Json("not an object"), out, 5);
  apple::backend::collect_bookmarks(Json{{"URLString", 3}, {"Children", "x"}}, out, 5);
  EXPECT_TRUE(out.empty());
}

TEST(Bookmarks, PlutilFailures) {
  HALYN_REQUIRE_CHECKING_BUILD();
  {
    BookmarksFixture fixture;  // no bookmarks file
    auto listing = apple::bookmarks_list(10);
    ASSERT_TRUE(listing.has_value()) << text_of(listing);
    EXPECT_EQ(text_of(listing),
              fmt::format(R"({{"available":false,"backend":"safari_bookmarks","bookmarks":[],"reason":"{}: file does )"
                          R"(not exist or is not readable"}})",
                          apple::bookmarks_file().string()));
  }
  {
    halyn_testing::FakeMacosTool plutil("plutil");
    plutil.script(R"([{"stdout":"<plist>"}])");
    EXPECT_TRUE(text_of(apple::bookmarks_list(10))
                    .starts_with("error: integration backend error: bookmarks json: "))
        << text_of(apple::bookmarks_list(10));
    plutil.script(R"([{"sleep":600}])");
    ScopedEnv bound("HALYN_TEST_CHILD_DEADLINE_MS", "200");
    EXPECT_EQ(text_of(apple::bookmarks_list(10)),
              "error: integration backend error: bookmarks plutil timed out after 200ms");
  }
  ScratchDir empty;
  ScopedEnv missing("HALYN_TEST_PLUTIL_TOOL", (empty.path() / "plutil").string());
  EXPECT_EQ(text_of(apple::bookmarks_list(10)),
            "error: integration backend error: bookmarks plutil: No such file or directory (os error 2)");
}

TEST(FileLocations, ListsAllThreeWithWhatExists) {
  struct Case {
    const char* name;
    std::vector<std::string> directories;
    bool desktop_dangling;
    std::string exists;  // icloud_drive, desktop, documents
    bool available;
  };
  const Case cases[] = {
      {"only Documents", {"Documents"}, false, "false,false,true", true},
      {"a Desktop link to nothing", {}, true, "false,false,false", false},
      {"nothing", {}, false, "false,false,false", false},
      {"all", {"Library/Mobile Documents/com~apple~CloudDocs", "Desktop", "Documents"}, false, "true,true,true", true},
  };
  for (const auto& c : cases) {
    ScratchDir home;
    ScopedEnv home_env("HOME", home.path().string());
    for (const auto& d : c.directories) std::filesystem::create_directories(home.path() / d);
    if (c.desktop_dangling) std::filesystem::create_directory_symlink(home.path() / "gone", home.path() / "Desktop");
    const auto listing = apple::files_locations();
    std::string exists;
    std::string ids;
    for (const auto& l : listing.locations) {
      exists += std::string(exists.empty() ? "" : ",") + (l.exists ? "true" : "false");
      ids += l.id + "/" + l.name + ";";
      EXPECT_TRUE(l.path.starts_with(home.path().string() + "/")) << l.path;
    }
    EXPECT_EQ(ids, "icloud_drive/iCloud Drive;desktop/Desktop;documents/Documents;") << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    EXPECT_EQ(listing.available, c.available) << c.name;
    EXPECT_EQ(listing.backend, "macos_files");
    EXPECT_EQ(listing.reason, c.available ? std::nullopt : std::optional<std::string>(apple::kNoFileLocations)) << c.name;
  }
}

TEST(KeychainStatus, FollowsTheStoreAvailability) {
  HALYN_REQUIRE_CHECKING_BUILD();
  halyn_testing::FakeSecurityTool tool;
  ScopedEnv tool_path("HALYN_TEST_SECURITY_TOOL", tool.wrapper().string());
  {
    ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", "7");
    EXPECT_EQ(halyn_core::json::write(halyn_core::json::to_value(apple::keychain_status())),
              R"({"available":true,"backend":"keychain","reason":null})");
  }
  ScopedEnv status("HALYN_TEST_KEYCHAIN_STATUS", "0");
  const auto locked = apple::keychain_status();
  EXPECT_FALSE(locked.available);
  EXPECT_EQ(locked.backend, "keychain");
  ASSERT_TRUE(locked.reason.has_value());
  EXPECT_FALSE(locked.reason->empty());
}

}  // namespace apple_files_test
