#include <gtest/gtest.h>

#include "halyn/daemon_client/handshake.hpp"
#include "halyn/daemon_client/settings.hpp"

using halyn_daemon_client::check_handshake_response;
using halyn_daemon_client::semver_triple;
using halyn_daemon_client::version_skew_notice;
using halyn_daemon_client::VersionTriple;
using halyn_proto::DaemonRpcError;
using Json = halyn_core::json::Json;

namespace {

std::string check_error(const halyn_proto::Reply& reply, const std::vector<std::string>& required = {}) {
  auto checked = check_handshake_response(reply, required);
  return checked ? "<accepted>" : checked.error().message;
}

Json reply_with(Json members) {
  Json result{{"protocol_version", 3}, {"server_version", "0.57.1-nightly.20261009"}};
  result.update(members);
  return result;
}

}  // namespace

TEST(Handshake, Params) {
  EXPECT_EQ(halyn_daemon_client::handshake_params({"b", "a"}).dump(),
            R"({"client_version":"0.57.1-nightly.20261009","protocol_version":3,"required_capabilities":["b","a"]})");
}

TEST(Handshake, Refusals) {
  const std::string update = "; this client requires wire protocol v3 — update/restart the daemon";
  EXPECT_EQ(check_error(DaemonRpcError{-32601, "method not found", std::nullopt}),
            "server.handshake rejected by daemon: -32601 method not found" + update);
  for (const Json& protocol : {Json(3.0), Json(-3), Json("3"), Json(), Json(3e0)}) {
    EXPECT_EQ(check_error(reply_with({{"protocol_version", protocol}})),
              "server.handshake reply lacked a numeric protocol_version" + update)
        << protocol.dump();
  }
  EXPECT_EQ(check_error(Json::object()), "server.handshake reply lacked a numeric protocol_version" + update);
  EXPECT_EQ(check_error(Json{{"protocol_version", 4}}),
            "halyn daemon protocol mismatch: this client (halyn-runtime 0.57.1-nightly.20261009) speaks wire "
            "protocol v3, but halyn-server unknown speaks v4. They are incompatible — upgrade whichever is behind so "
            "both match.");
  EXPECT_EQ(check_error(Json{{"protocol_version", 2}, {"server_version", "0.40.0"}}),
            "halyn daemon protocol mismatch: this client (halyn-runtime 0.57.1-nightly.20261009) speaks wire "
            "protocol v3, but halyn-server 0.40.0 speaks v2. They are incompatible — upgrade whichever is behind so "
            "both match.");
  EXPECT_EQ(check_error(reply_with({{"negotiated_capabilities", {"second", 7}}}), {"first", "second"}),
            "server.handshake reply did not negotiate required capability 'first'");
  EXPECT_EQ(check_error(reply_with({{"negotiated_capabilities", "first"}}), {"first"}),
            "server.handshake reply did not negotiate required capability 'first'");
}

TEST(Handshake, AcceptedWithOrWithoutNotice) {
  struct Case {
    Json reply;
    std::vector<std::string> required;
    bool notice;
  };
  for (const auto& c : std::initializer_list<Case>{
           {Json{{"protocol_version", 3}}, {}, false},  // no server_version: no notice
           {reply_with(Json::object()), {}, false},
           {reply_with({{"server_version", 57}}), {}, false},
           {reply_with({{"negotiated_capabilities", {"x", "y"}}}), {"y", "x"}, false},
           {reply_with({{"server_version", "0.57.1"}}), {}, true},
       }) {
    auto checked = check_handshake_response(c.reply, c.required);
    ASSERT_TRUE(checked) << c.reply.dump() << ": " << checked.error().message;
    EXPECT_EQ(checked->has_value(), c.notice) << c.reply.dump();
  }
}

TEST(Handshake, SemverTriple) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> triple;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"0.57.1-nightly.20261009", VersionTriple{0, 57, 1}},
           {"1.2.3+build.5", VersionTriple{1, 2, 3}},
           {"1.2.3.4", VersionTriple{1, 2, 3}},
           {"1.+2.3", std::nullopt},  // cut at the "+"
           {"18446744073709551615.0.0", VersionTriple{18446744073709551615ull, 0, 0}},
           {"18446744073709551616.0.0", std::nullopt},
           {"1.2", std::nullopt},
           {"1.2.", std::nullopt},
           {"1..3", std::nullopt},
           {"v1.2.3", std::nullopt},
           {"1.2.x", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(semver_triple(c.text), c.triple) << c.text;
  }
}

TEST(Handshake, NoticePhraseAndRemediation) {
  const std::string daemon_older =
      "⚠ HALYN version skew: client is halyn-runtime 0.57.1-nightly.20261009, daemon is halyn-server 0.56.9. They "
      "share wire protocol v3 so this connection works, but mismatched builds can behave unexpectedly (auth/login "
      "quirks, missing methods, changed defaults). Your HALYN daemon is OLDER than the client — update/restart the "
      "daemon. Update the daemon to match: `halyn update` for a standalone install, or HalynHost ▸ Check for "
      "Updates… if it runs from HalynHost.app, then `halyn daemon restart`. Suppress this notice with "
      "HALYN_NO_VERSION_WARNING=1.";
  EXPECT_EQ(version_skew_notice("0.56.9"), daemon_older);
  EXPECT_NE(version_skew_notice("0.57.1").find(" The versions differ — update whichever is behind. "),
            std::string::npos);

  EXPECT_NE(version_skew_notice("0.1.0").find("`halyn update` for a standalone install"), std::string::npos);
}

// The interpreter path is recorded once per process: these run in a fresh one.
TEST(HandshakeDeathTest, RemediationNamesTheProgramThatLoadedTheClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto contains = [](const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; };
  EXPECT_EXIT(
      {
        // Nothing recorded: the running test binary is the loader.
        const std::string unrecorded = version_skew_notice("1.0.0");
        bool ok = contains(unrecorded,
                           " Your HALYN client/CLI is OLDER than the daemon — update the client. Update the "
                           "`halyn-runtime` package in ") &&
                  contains(unrecorded, "halyn_daemon_client_tests's environment to 1.0.0. Suppress");
        // Recorded: the interpreter names the pip command, quoted when it holds a blank.
        halyn_daemon_client::set_client_executable("/opt/my env/bin/Python3.12");
        ok = ok && contains(version_skew_notice("1.0.0"),
                            "This client was loaded by /opt/my env/bin/Python3.12. Update it there: `\"/opt/my "
                            "env/bin/Python3.12\" -m pip install -U halyn-runtime==1.0.0`.");
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Handshake, ControlCharactersAreStripped) {
  EXPECT_EQ(halyn_daemon_client::strip_control_characters("1.0\x1b[31m\r\n\t\x7f\u0085\u009b.0 é"), "1.0[31m.0 é");
}
