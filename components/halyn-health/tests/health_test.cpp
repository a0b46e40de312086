// The health sources against their doubles: the HealthKit probe through a
// Swift double, the Fitbit client against the scripted HTTP server, the
// token from the environment or the fake keychain tool.
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/health/fitbit.hpp"
#include "halyn/health/health.hpp"
#include "halyn/testing/fake_http.hpp"
#include "halyn/testing/checking_build.hpp"
#include "halyn/testing/fake_macos_tool.hpp"
#include "halyn/testing/fake_security.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace health_test {

using halyn_core::CalendarDate;
using halyn_core::json::Json;
using halyn_testing::FakeHttp;
using halyn_testing::ScopedEnv;
using halyn_testing::ScratchDir;
using namespace std::chrono;

constexpr const char* kToken = "fitbit-token-7Qz9-distinctive";

// A state root of its own, no agent identity, the fake keychain as the
// store, the Fitbit origin at the test server, and the token in the
// environment unless a test says otherwise.
struct Fixture {
  ScratchDir home;
  ScopedEnv halyn_home{"HALYN_HOME", home.path().string()};
  ScopedEnv agent_id{"HALYN_AGENT_ID", nullptr};
  ScopedEnv agent_token{"HALYN_AGENT_TOKEN", nullptr};
  halyn_testing::FakeSecurityTool keychain;
  ScopedEnv keychain_tool{"HALYN_TEST_SECURITY_TOOL", keychain.wrapper().string()};
  const FakeHttp& server = FakeHttp::fresh();
  ScopedEnv origin{"HALYN_TEST_FITBIT_ORIGIN", server.http_url()};
  std::optional<ScopedEnv> token;

  explicit Fixture(const char* environment_token = kToken) { token.emplace("HALYN_FITBIT_TOKEN", environment_token); }
};

CalendarDate ymd(int y, unsigned m, unsigned d) { return CalendarDate{year(y), month(m), day(d)}; }

std::string text(const auto& record) { return halyn_core::json::write(halyn_core::json::to_value(record)); }

TEST(HealthWithoutToken, EveryListingIsThePendingHealthKitOne) {
  HALYN_REQUIRE_CHECKING_BUILD();
  Fixture fixture(nullptr);
  const std::string reason = R"("reason":"HealthKit data is not available in this macOS user session.")";
  const auto start = *halyn_core::DateTime::parse("2024-03-09T00:00:00Z");
  EXPECT_EQ(text(halyn_health::sleep_windows(start, start)),
            fmt::format(R"({{"available":false,"backend":"healthkit",{},"windows":[]}})", reason));
  EXPECT_EQ(text(halyn_health::activity(ymd(2024, 3, 9), ymd(2024, 3, 10))),
            fmt::format(R"({{"available":false,"backend":"healthkit","days":[],{}}})", reason));
  EXPECT_EQ(text(halyn_health::workouts()),
            fmt::format(R"({{"available":false,"backend":"healthkit",{},"workouts":[]}})", reason));
  // A token of blanks, in the environment or in the store, is no token.
  ScopedEnv blank("HALYN_FITBIT_TOKEN", " \t ");
  EXPECT_FALSE(halyn_health::fitbit::is_configured());
  fixture.keychain.store(R"({"halyn\nHALYN_FITBIT_TOKEN": "  "})");
  EXPECT_FALSE(halyn_health::fitbit::is_configured());
  EXPECT_EQ(halyn_health::activity(ymd(2024, 3, 9), ymd(2024, 3, 9)).backend, "healthkit");
  EXPECT_TRUE(fixture.server.requests().empty());
}

TEST(HealthStatus, OnlyAProbeThatPrintsTrueIsAvailable) {
  HALYN_REQUIRE_CHECKING_BUILD();
  halyn_testing::FakeMacosTool swift("swift");
  struct Case {
    const char* answer;
    bool available;
  };
  const Case cases[] = {
      {R"({"stdout":"true\n"})", true},
      {R"({"stdout":"  true  "})", true},
      {R"({"stdout":"TRUE"})", false},
      {R"({"stdout":"false\n"})", false},
      {R"({"stdout":"true","exit":1})", false},
  };
  for (const auto& c : cases) {
    swift.script(fmt::format("[{}]", c.answer));
    const auto status = halyn_health::status();
    EXPECT_EQ(status.available, c.available) << c.answer;
    EXPECT_EQ(status.paired, c.available) << c.answer;
    EXPECT_EQ(status.backend, "healthkit");
    EXPECT_EQ(status.reason, c.available ? std::nullopt : std::optional<std::string>(halyn_health::kStatusReason));
    EXPECT_EQ(status.guidance, std::string(halyn_health::kGuidance));
  }
  ASSERT_FALSE(swift.log().empty());
  const auto run = halyn_core::json::parse(swift.log().front()).value();
  EXPECT_EQ(run["argv"], Json::array({"-e", halyn_health::kProbeArguments[1]}));
  EXPECT_EQ(halyn_health::kProbeArguments[1].size(), 81u);
}

TEST(HealthStatus, AMissingOrHangingInterpreterGivesThePendingStatus) {
  HALYN_REQUIRE_CHECKING_BUILD();
  ScratchDir empty;
  {
    ScopedEnv missing("HALYN_TEST_SWIFT_TOOL", (empty.path() / "swift").string());
    EXPECT_EQ(text(halyn_health::status()),
              fmt::format(R"({{"available":false,"backend":"healthkit","guidance":"{}","paired":false,"reason":"{}"}})",
                          halyn_health::kGuidance, halyn_health::kStatusReason));
  }
  halyn_testing::FakeMacosTool swift("swift");
  swift.script(R"([{"sleep": 600, "stdout": "true"}])");
  ScopedEnv bound("HALYN_TEST_CHILD_DEADLINE_MS", "200");
  const auto status = halyn_health::status();
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.reason, std::string(halyn_health::kStatusReason));
}

Json activity_answer(int steps) {
  return {{"json",
           {{"summary",
             {{"steps", steps},
              {"activityCalories", 512.5},
              {"fairlyActiveMinutes", 10},
              {"veryActiveMinutes", 5},
              {"lightlyActiveMinutes", 120},
              {"restingHeartRate", 58}}}}}};
}

std::string route(std::string_view path) { return fmt::format("GET {}", path); }

TEST(FitbitActivity, OneRequestPerDayWithTheBearerToken) {
  HALYN_REQUIRE_CHECKING_BUILD();
  Fixture fixture;
  Json routes = Json::object();
  for (unsigned d = 28; d <= 29; ++d) routes[route(halyn_health::fitbit::activity_path(ymd(2024, 2, d)))] = activity_answer(d);
  routes[route(halyn_health::fitbit::activity_path(ymd(2024, 3, 1)))] = Json{{"json", Json::object()}};
  fixture.server.script(routes);
  const auto listing = halyn_health::activity(ymd(2024, 2, 28), ymd(2024, 3, 1));
  EXPECT_EQ(text(listing),
            R"({"available":true,"backend":"fitbit","days":[)"
            R"({"active_energy_kcal":512.5,"date":"2024-02-28","exercise_minutes":15,"hrv_ms":null,"move_minutes":120,)"
            R"("resting_energy_kcal":null,"resting_heart_rate_bpm":58,"source":"fitbit","standing_minutes":null,"steps":28},)"
            R"({"active_energy_kcal":512.5,"date":"2024-02-29","exercise_minutes":15,"hrv_ms":null,"move_minutes":120,)"
            R"("resting_energy_kcal":null,"resting_heart_rate_bpm":58,"source":"fitbit","standing_minutes":null,"steps":29},)"
            R"({"active_energy_kcal":null,"date":"2024-03-01","exercise_minutes":null,"hrv_ms":null,"move_minutes":null,)"
            R"("resting_energy_kcal":null,"resting_heart_rate_bpm":null,"source":"fitbit","standing_minutes":null,"steps":null}],)"
            R"("reason":null})");
  const auto seen = fixture.server.requests(3);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    bool bearer = false;
    for (const auto& header : request["headers"]) {
      if (header[0].get<std::string>() == "Authorization") bearer = header[1] == fmt::format("Bearer {}", kToken);
    }
    EXPECT_TRUE(bearer) << request.dump();
  }
}

TEST(FitbitActivity, RangesAndFailures) {
  HALYN_REQUIRE_CHECKING_BUILD();
  Fixture fixture;
  // Start after end: nothing asked.
  auto backwards = halyn_health::activity(ymd(2024, 3, 10), ymd(2024, 3, 9));
  EXPECT_EQ(text(backwards), R"({"available":true,"backend":"fitbit","days":[],"reason":null})");
  EXPECT_TRUE(fixture.server.requests().empty());

  // 100 days: the first 92, from the start day; across a year's end.
  Json routes = Json::object();
  const auto first = sys_days(ymd(2023, 12, 1));
  for (int i = 0; i < 100; ++i) routes[route(halyn_health::fitbit::activity_path(year_month_day(first + days(i))))] = activity_answer(i);
  fixture.server.script(routes);
  const auto long_range = halyn_health::activity(ymd(2023, 12, 1), year_month_day(first + days(99)));
  ASSERT_TRUE(long_range.available) << long_range.reason.value_or("");
  ASSERT_EQ(long_range.days.size(), 92u);
  EXPECT_EQ(long_range.days.front().date, ymd(2023, 12, 1));
  EXPECT_EQ(long_range.days.back().date, year_month_day(first + days(91)));
  EXPECT_EQ(fixture.server.requests(92).size(), 92u);

  // A failure on the third day drops the two before it.
  fixture.server.reset();
  fixture.server.script({{route(halyn_health::fitbit::activity_path(ymd(2024, 3, 1))), activity_answer(1)},
                         {route(halyn_health::fitbit::activity_path(ymd(2024, 3, 2))), activity_answer(2)},
                         {route(halyn_health::fitbit::activity_path(ymd(2024, 3, 3))), {{"status", 500}, {"body", "down"}}}});
  const auto broken = halyn_health::activity(ymd(2024, 3, 1), ymd(2024, 3, 5));
  EXPECT_EQ(text(broken),
            R"({"available":false,"backend":"fitbit","days":[],"reason":"health backend error: GET )"
            R"(/1/user/-/activities/date/2024-03-03.json -> 500 Internal Server Error: down"})");
  EXPECT_EQ(fixture.server.requests(3).size(), 3u);
}

TEST(FitbitGet, FailureTextsNameThePathAndNeverTheToken) {
  HALYN_REQUIRE_CHECKING_BUILD();
  Fixture fixture;
  halyn_core::log::ScopedCapture capture;
  const std::string path = halyn_health::fitbit::activity_path(ymd(2024, 3, 9));
  struct Case {
    const char* name;
    Json reply;
    std::string expected;
  };
  const Case cases[] = {
      {"401", {{"status", 401}, {"body", R"({"errors":[{"errorType":"invalid_token"}]})"}},
       fmt::format(R"(health backend error: GET {} -> 401 Unauthorized: {{"errors":[{{"errorType":"invalid_token"}}]}})", path)},
      {"malformed", {{"body", "{not json"}},
       fmt::format("health backend error: GET {} json: key must be a string at line 1 column 2", path)},
      {"cut", {{"close", "before_reply"}}, ""},
  };
  std::vector<std::string> texts;
  for (const auto& c : cases) {
    fixture.server.script({{route(path), c.reply}});
    auto answer = halyn_health::fitbit::activity(ymd(2024, 3, 9));
    ASSERT_FALSE(answer.has_value()) << c.name;
    texts.push_back(answer.error().message);
    if (!c.expected.empty()) {
      EXPECT_EQ(answer.error().message, c.expected) << c.name;
    } else {
      EXPECT_TRUE(answer.error().message.starts_with(fmt::format("health backend error: GET {}: ", path)))
          << answer.error().message;
    }
    auto listing = halyn_health::activity(ymd(2024, 3, 9), ymd(2024, 3, 9));
    EXPECT_EQ(listing.reason, answer.error().message) << c.name;
    texts.push_back(text(listing));
  }
  // The token through the keychain instead of the environment.
  ScopedEnv no_env("HALYN_FITBIT_TOKEN", nullptr);
  fixture.keychain.store(fmt::format(R"({{"halyn\nHALYN_FITBIT_TOKEN": "{}"}})", kToken));
  fixture.server.script({{route(path), cases[0].reply}});
  auto through_store = halyn_health::fitbit::activity(ymd(2024, 3, 9));
  ASSERT_FALSE(through_store.has_value());
  EXPECT_EQ(through_store.error().message, cases[0].expected);
  texts.push_back(through_store.error().message);
  texts.push_back(text(halyn_health::sleep_windows(*halyn_core::DateTime::parse("2024-03-09T00:00:00Z"),
                                                   *halyn_core::DateTime::parse("2024-03-09T00:00:00Z"))));
  for (const auto& t : texts) EXPECT_EQ(t.find(kToken), std::string::npos) << t;
  for (const auto& event : capture.sink().events()) {
    std::string all = event.message;
    for (const auto& f : event.fields) all += f.value.dump();
    EXPECT_EQ(all.find(kToken), std::string::npos) << all;
  }
}

TEST(FitbitSleep, MapsTheSleepLog) {
  HALYN_REQUIRE_CHECKING_BUILD();
  Fixture fixture;
  const auto start = *halyn_core::DateTime::parse("2024-03-09T23:00:00+02:00");
  const auto end = *halyn_core::DateTime::parse("2024-03-10T08:00:00Z");
  Json log = {{"sleep",
               Json::array({Json{{"startTime", "2024-03-09T22:10:05.000"},
                                 {"endTime", "2024-03-10T06:00:00.000"},
                                 {"minutesAsleep", 420},
                                 {"efficiency", 93},
                                 {"levels", {{"summary", {{"deep", {{"minutes", 60}}}, {"wake", {{"count", 3}}}}}}}},
                            Json{{"endTime", "2024-03-10T06:00:00.000"}},
                            Json{{"startTime", "2024-03-10T13:00:00"}, {"efficiency", "93"}}})}};
  // The UTC dates of the two instants: the 9th and the 10th.
  fixture.server.script({{"GET /1.2/user/-/sleep/date/2024-03-09/2024-03-10.json", {{"json", log}}}});
  const auto listing = halyn_health::sleep_windows(start, end);
  ASSERT_TRUE(listing.available) << listing.reason.value_or("");
  EXPECT_EQ(listing.backend, "fitbit");
  ASSERT_EQ(listing.windows.size(), 2u);
  const auto& night = listing.windows[0];
  EXPECT_EQ(night.start.to_string(), "2024-03-09T22:10:05Z");
  EXPECT_EQ(night.end.to_string(), "2024-03-10T06:00:00Z");
  EXPECT_EQ(night.stage_minutes, (std::map<std::string, std::uint32_t>{{"deep", 60}}));
  EXPECT_EQ(night.asleep_duration_minutes, 420u);
  EXPECT_EQ(night.confidence, 0.93f);
  EXPECT_EQ(night.source, "fitbit");
  const auto& nap = listing.windows[1];
  EXPECT_EQ(nap.end, nap.start);
  EXPECT_EQ(nap.confidence, std::nullopt);
  EXPECT_EQ(nap.asleep_duration_minutes, std::nullopt);
  EXPECT_TRUE(text(nap).find(R"("confidence":null)") != std::string::npos) << text(nap);
}

TEST(FitbitMapping, ActivityFieldsNeedTheirWholeInputs) {
  struct Case {
    const char* name;
    Json summary;
    std::optional<std::uint32_t> exercise;
    std::optional<std::uint32_t> steps;
  };
  const Case cases[] = {
      {"fairly alone", {{"fairlyActiveMinutes", 10}}, std::nullopt, std::nullopt},
      {"both", {{"fairlyActiveMinutes", 10}, {"veryActiveMinutes", 2}}, 12u, std::nullopt},
      {"negative steps", {{"steps", -1}}, std::nullopt, std::nullopt},
      {"steps past 32 bits", {{"steps", 4294967296ull}}, std::nullopt, std::nullopt},
      {"steps as text", {{"steps", "10"}}, std::nullopt, std::nullopt},
      {"steps", {{"steps", 10}}, std::nullopt, 10u},
  };
  for (const auto& c : cases) {
    const auto day = halyn_health::fitbit::parse_activity(ymd(2025, 3, 7), Json{{"summary", c.summary}});
    EXPECT_EQ(day.exercise_minutes, c.exercise) << c.name;
    EXPECT_EQ(day.steps, c.steps) << c.name;
    EXPECT_EQ(halyn_core::format_calendar_date(day.date), "2025-03-07");
  }
}

}  // namespace health_test
