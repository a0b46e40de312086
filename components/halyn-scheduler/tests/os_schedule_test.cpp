#include "halyn/scheduler/os_schedule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace os_schedule_test {

using halyn_scheduler::CronSchedule;
using halyn_scheduler::IntervalSchedule;
using halyn_scheduler::OsScheduleSpec;
using halyn_scheduler::Task;
using halyn_scheduler::TaskTrigger;

Task task_of(TaskTrigger trigger, std::string schedule, std::string id = "t1") {
  Task task = Task::make("n", "").with_trigger(trigger, std::move(schedule));
  task.id = std::move(id);
  return task;
}

OsScheduleSpec spec_of(halyn_scheduler::OsSchedule schedule, std::vector<std::string> args = {}) {
  return OsScheduleSpec{.label = "com.ostrel.halyn.task.t1", .program = "/usr/bin/env", .args = std::move(args),
                        .schedule = std::move(schedule)};
}

// The text of a result: its value, or its error's message.
template <class T>
std::string text_of(const halyn_scheduler::OsScheduleResult<T>& result) {
  if (!result) return result.error().message;
  if constexpr (std::is_same_v<T, std::string>) {
    return *result;
  } else {
    return "ok";
  }
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OsScheduleSpec, IsBuiltFromCronAndIntervalTasksOnly) {
  halyn_testing::ScopedEnv home("HALYN_HOME", "/srv/root");
  const struct {
    TaskTrigger trigger;
    std::string schedule;
    std::string expected;  // the schedule, or the error
  } cases[] = {
      {TaskTrigger::manual, "", "trigger Manual is not OS-schedulable (use Interval or Cron)"},
      {TaskTrigger::once, "", "trigger Once is not OS-schedulable (use Interval or Cron)"},
      {TaskTrigger::file_watch, "", "trigger FileWatch is not OS-schedulable (use Interval or Cron)"},
      {TaskTrigger::interval, "0.4s", "interval 1"},
      {TaskTrigger::interval, "89.5s", "interval 90"},
      {TaskTrigger::interval, "-5s", "interval 1"},
      {TaskTrigger::interval, "nan", "interval 1"},
      {TaskTrigger::interval, "1e30s", "interval 18446744073709551615"},
      {TaskTrigger::cron, "  0 9 * * 1-5 ", "cron 0 9 * * 1-5"},
      {TaskTrigger::cron, "0 9 * *", R"(schedule not expressible: expected a 5-field cron expression, got 4 field(s): "0 9 * *")"},
      {TaskTrigger::cron, "0 9 * * MON", R"(schedule not expressible: cron field "MON" has unsupported characters)"},
  };
  for (const auto& c : cases) {
    auto spec = OsScheduleSpec::from_task(task_of(c.trigger, c.schedule), "/bin/prog", {"a"});
    std::string got;
    if (!spec) {
      got = spec.error().message;
    } else if (const auto* interval = std::get_if<IntervalSchedule>(&spec->schedule)) {
      got = fmt::format("interval {}", interval->seconds);
      EXPECT_EQ(spec->owner_home, "/srv/root");
      EXPECT_EQ(spec->label, "com.ostrel.halyn.task.t1");
    } else {
      got = "cron " + std::get<CronSchedule>(spec->schedule).expression;
    }
    EXPECT_EQ(got, c.expected) << c.schedule;
  }
}

TEST(OsScheduleSpec, ChecksTheLabelProgramAndArgumentsInOrder) {
  const struct {
    std::string id;
    std::string program;
    std::vector<std::string> args;
    std::string schedule;
    std::string expected;
  } cases[] = {
      {"t", "", {"a"}, "bad cron", "invalid command value: program is empty"},
      {"t", "/p", {"ok", ""}, "bad cron", "invalid command value: arg is empty"},
      {"t", "/p", {"a\nb"}, "bad cron", "invalid command value: arg contains a control character (U+000A)"},
      {"t", "/p\x7f", {}, "0 * * * *", "invalid command value: program contains a control character (U+007F)"},
      {"t", "/p", {"\xc2\x85"}, "0 * * * *", "invalid command value: arg contains a control character (U+0085)"},
      {"t", "/p", {}, "bad cron", "schedule not expressible: expected a 5-field cron expression, got 2 field(s): \"bad cron\""},
      {"../x", "/p", {}, "0 * * * *",
       R"(invalid task label "com.ostrel.halyn.task.../x": a label must be one file-name component without control characters)"},
      {"a/b", "/p", {}, "0 * * * *",
       R"(invalid task label "com.ostrel.halyn.task.a/b": a label must be one file-name component without control characters)"},
      {"..", "/p", {}, "0 * * * *",
       R"(invalid task label "com.ostrel.halyn.task...": a label must be one file-name component without control characters)"},
      {"a\nb", "/p", {}, "0 * * * *",
       R"(invalid task label "com.ostrel.halyn.task.a\nb": a label must be one file-name component without control characters)"},
      {"a\\b", "/p", {}, "0 * * * *",
       R"(invalid task label "com.ostrel.halyn.task.a\\b": a label must be one file-name component without control characters)"},
      {"", "/p", {}, "0 * * * *", "ok"},
  };
  for (const auto& c : cases) {
    auto spec = OsScheduleSpec::from_task(task_of(TaskTrigger::cron, c.schedule, c.id), c.program, c.args);
    EXPECT_EQ(text_of(spec), c.expected) << c.id << " " << c.program;
  }
}

TEST(CronField, ExpandsOverItsRange) {
  const struct {
    std::string field;
    std::string expected;
  } cases[] = {
      {"*", "*"},
      {"*/15", "0,15,30,45"},
      {"5/20", "5,25,45"},
      {"1-5,3", "1,2,3,4,5"},
      {"+7", "7"},
      {"7-3", R"(schedule not expressible: cron field "7-3" out of range [0,59])"},
      {"60", R"(schedule not expressible: cron field "60" out of range [0,59])"},
      {"*/0", R"(schedule not expressible: cron step must be positive: "*/0")"},
      {"*/-1", R"(schedule not expressible: cron step must be positive: "*/-1")"},
      {"*/x", R"(schedule not expressible: bad step in cron field "*/x")"},
      {"1,,2", R"(schedule not expressible: bad value in cron field "")"},
      {"5,", R"(schedule not expressible: bad value in cron field "")"},
      {"1-", R"(schedule not expressible: bad range in cron field "1-")"},
      {"10-20/5", "10,15,20"},
  };
  for (const auto& c : cases) {
    auto values = halyn_scheduler::expand_cron_field(c.field, 0, 59);
    std::string got;
    if (!values) {
      got = values.error().message;
    } else if (!*values) {
      got = "*";
    } else {
      got = fmt::format("{}", fmt::join(**values, ","));
    }
    EXPECT_EQ(got, c.expected) << c.field;
  }
}

TEST(Quoting, XmlAndShellForms) {
  EXPECT_EQ(halyn_scheduler::xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {{"a'b", R"('a'\''b')"}, {"x=1", "x=1"}, {"/usr/bin/env", "/usr/bin/env"}, {"", "''"},
               {"a b", "'a b'"},       {"it's", R"('it'\''s')"}};
  for (const auto& c : cases) EXPECT_EQ(halyn_core::shell_word(c.text), c.quoted) << c.text;
}

TEST(LaunchdPlist, WritesTheWholeDocument) {
  OsScheduleSpec spec = spec_of(IntervalSchedule{3660}, {"run", "a&b"});
  spec.owner_home = "/home/u/.halyn";
  spec.working_dir = "/w";
  spec.log_path = "/l.log";
  EXPECT_EQ(text_of(spec.render_launchd_plist()),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>com.ostrel.halyn.task.t1</string>
  <key>ProgramArguments</key>
  <array>
    <string>/usr/bin/env</string>
    <string>run</string>
    <string>a&amp;b</string>
  </array>
  <key>EnvironmentVariables</key>
  <dict>
    <key>HALYN_HOME</key>
    <string>/home/u/.halyn</string>
  </dict>
  <key>StartInterval</key>
  <integer>3660</integer>
  <key>WorkingDirectory</key>
  <string>/w</string>
  <key>StandardOutPath</key>
  <string>/l.log</string>
  <key>StandardErrorPath</key>
  <string>/l.log</string>
  <key>RunAtLoad</key>
  <false/>
</dict>
</plist>
)");
  // One calendar entry stands directly after its key.
  EXPECT_NE(text_of(spec_of(CronSchedule{"15 9 * * *"}).render_launchd_plist()).find(R"(  <key>StartCalendarInterval</key>
  <dict>
    <key>Minute</key>
    <integer>15</integer>
    <key>Hour</key>
    <integer>9</integer>
  </dict>
  <key>RunAtLoad</key>)"),
            std::string::npos);
}

TEST(LaunchdPlist, CalendarEntriesOrRefusals) {
  const struct {
    std::string cron;
    std::size_t dicts;
    std::string error;
  } cases[] = {
      {"0 9,17 * * 1-5", 10, ""},
      {"*/2 * * * *", 30, ""},
      {"*/5 */1 * * *", 288, ""},
      {"* * * * *", 0, "schedule not expressible: an all-`*` cron has no calendar constraint; use Interval { seconds: 60 }"},
      {"* * 1-31 1-12 *", 0,
       "schedule not expressible: schedule expands to 372 launchd calendar entries (>366); use Interval, or a coarser "
       "cadence"},
      {"0 9 1 * 1", 0,
       "schedule not expressible: launchd can't express cron's OR of day-of-month and day-of-week; install on "
       "Linux/cron or split into two schedules"},
  };
  for (const auto& c : cases) {
    auto plist = spec_of(CronSchedule{c.cron}).render_launchd_plist();
    if (!c.error.empty()) {
      EXPECT_EQ(text_of(plist), c.error) << c.cron;
      continue;
    }
    ASSERT_TRUE(plist) << c.cron << ": " << plist.error().message;
    EXPECT_EQ(count(*plist, "  <dict>\n"), c.dicts) << c.cron;
  }
  // Minute, Hour, Weekday, the first key varying slowest.
  const std::string ten = *spec_of(CronSchedule{"0 9,17 * * 1-5"}).render_launchd_plist();
  const std::string first = "  <dict>\n    <key>Minute</key>\n    <integer>0</integer>\n    <key>Hour</key>\n"
                            "    <integer>9</integer>\n    <key>Weekday</key>\n    <integer>1</integer>\n  </dict>";
  const std::string last = "    <integer>17</integer>\n    <key>Weekday</key>\n    <integer>5</integer>\n  </dict>\n"
                           "  </array>";
  EXPECT_NE(ten.find("  <key>StartCalendarInterval</key>\n  <array>\n" + first), std::string::npos);
  EXPECT_NE(ten.find(last), std::string::npos);
}

TEST(CrontabLine, TimePartsCommandsAndRefusals) {
  const struct {
    halyn_scheduler::OsSchedule schedule;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {IntervalSchedule{60}, {}, "*/1 * * * * /usr/bin/env # com.ostrel.halyn.task.t1"},
      {IntervalSchedule{900}, {"x=1"}, "*/15 * * * * /usr/bin/env x=1 # com.ostrel.halyn.task.t1"},
      {IntervalSchedule{3600}, {}, "0 * * * * /usr/bin/env # com.ostrel.halyn.task.t1"},
      {IntervalSchedule{7200}, {}, "0 */2 * * * /usr/bin/env # com.ostrel.halyn.task.t1"},
      {IntervalSchedule{86400}, {}, "0 0 * * * /usr/bin/env # com.ostrel.halyn.task.t1"},
      {IntervalSchedule{30}, {},
       "schedule not expressible: cron granularity is whole minutes; 30s is not (use launchd StartInterval on macOS)"},
      {IntervalSchedule{90}, {},
       "schedule not expressible: cron granularity is whole minutes; 90s is not (use launchd StartInterval on macOS)"},
      {IntervalSchedule{420}, {},
       "schedule not expressible: 7-minute interval doesn't divide 60 evenly (1,2,3,4,5,6,10,12,15,20,30 do); "
       "spacing would be irregular"},
      {IntervalSchedule{3660}, {},
       "schedule not expressible: 3660s isn't expressible as an evenly-spaced cron schedule; use launchd "
       "StartInterval"},
      {IntervalSchedule{18000}, {}, "schedule not expressible: 5-hour interval doesn't divide 24 evenly"},
      {IntervalSchedule{172800}, {}, "schedule not expressible: 48-hour interval doesn't divide 24 evenly"},
      {CronSchedule{"0 9 * * 1-5"}, {"a'b"}, R"(0 9 * * 1-5 /usr/bin/env 'a'\''b' # com.ostrel.halyn.task.t1)"},
      {CronSchedule{"0 9 * * *"}, {"50%"}, R"(0 9 * * * /usr/bin/env '50\%' # com.ostrel.halyn.task.t1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(spec_of(c.schedule, c.args).render_crontab_line()), c.expected);
  }
  OsScheduleSpec located = spec_of(IntervalSchedule{60}, {"a b"});
  located.working_dir = "/my dir";
  located.log_path = "/l.log";
  EXPECT_EQ(text_of(located.render_crontab_line()),
            "*/1 * * * * cd '/my dir' && /usr/bin/env 'a b' >> /l.log 2>&1 # com.ostrel.halyn.task.t1");
}

TEST(TaskSchedulerXml, TriggersAndRefusals) {
  const struct {
    halyn_scheduler::OsSchedule schedule;
    std::string contains_or_error;
  } cases[] = {
      {IntervalSchedule{3660}, "        <Interval>PT61M</Interval>\n"},
      {IntervalSchedule{7200}, "        <Interval>PT120M</Interval>\n"},
      {IntervalSchedule{30},
       "schedule not expressible: Task Scheduler repetition granularity is whole minutes; 30s is not (use the "
       "in-daemon timer for sub-minute)"},
      {CronSchedule{"30 * * * *"},
       "    <TimeTrigger>\n      <StartBoundary>2000-01-01T00:30:00</StartBoundary>\n      <Enabled>true</Enabled>\n"
       "      <Repetition>\n        <Interval>PT1H</Interval>\n"},
      {CronSchedule{"0 9 * 6 *"},
       "schedule not expressible: a month filter on a daily schedule isn't expressible here; add a day-of-month"},
      {CronSchedule{"0 18 * * 0"},
       "      <StartBoundary>2000-01-01T18:00:00</StartBoundary>\n      <Enabled>true</Enabled>\n"
       "      <ScheduleByWeek>\n        <DaysOfWeek>\n          <Sunday/>\n        </DaysOfWeek>\n"},
      {CronSchedule{"0 9 * * 1-5"},
       R"(schedule not expressible: Task Scheduler can't express a multi-valued day-of-week field ("1-5") in one trigger; use the in-daemon timer or split the schedule)"},
      {CronSchedule{"* 9 * * *"},
       "schedule not expressible: a `*` minute means every minute; use Interval { seconds: 60 } instead"},
      {CronSchedule{"0 9 1 * 1"},
       "schedule not expressible: Task Scheduler can't express cron's OR of day-of-month and day-of-week; split into "
       "two schedules"},
      {CronSchedule{"0 * 1 * *"},
       "schedule not expressible: a `*` hour with a day/month constraint isn't expressible here; pin the hour"},
      {CronSchedule{"0 9 * 3 2"},
       "schedule not expressible: a month filter on a weekly (day-of-week) schedule isn't expressible here"},
      {CronSchedule{"5 7 * * *"}, "      <ScheduleByDay>\n        <DaysInterval>1</DaysInterval>\n"},
      {CronSchedule{"5-5 7 5,5 * *"}, "          <Day>5</Day>\n"},
  };
  for (const auto& c : cases) {
    const std::string got = text_of(spec_of(c.schedule).render_schtasks_xml());
    if (c.contains_or_error.starts_with("schedule not")) {
      EXPECT_EQ(got, c.contains_or_error);
    } else {
      EXPECT_NE(got.find(c.contains_or_error), std::string::npos) << got;
    }
  }
  const std::string monthly = *spec_of(CronSchedule{"15 9 1 * *"}).render_schtasks_xml();
  EXPECT_NE(monthly.find("          <Day>1</Day>\n        </DaysOfMonth>\n        <Months>\n          <January/>\n"),
            std::string::npos);
  EXPECT_NE(monthly.find("          <December/>\n        </Months>\n      </ScheduleByMonth>\n"), std::string::npos);
  EXPECT_EQ(count(monthly, "          <"), 13u);  // the day and twelve months
}

TEST(TaskSchedulerXml, WritesTheWholeDocument) {
  OsScheduleSpec spec = spec_of(IntervalSchedule{120}, {"plain", "two words", "say \"hi\""});
  spec.working_dir = "/w&x";
  EXPECT_EQ(text_of(spec.render_schtasks_xml()),
            R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <RegistrationInfo>
    <Description>HALYN task com.ostrel.halyn.task.t1</Description>
  </RegistrationInfo>
  <Triggers>
    <TimeTrigger>
      <StartBoundary>2000-01-01T00:00:00</StartBoundary>
      <Enabled>true</Enabled>
      <Repetition>
        <Interval>PT2M</Interval>
        <StopAtDurationEnd>false</StopAtDurationEnd>
      </Repetition>
    </TimeTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>LeastPrivilege</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <StartWhenAvailable>true</StartWhenAvailable>
    <Enabled>true</Enabled>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>/usr/bin/env</Command>
      <Arguments>plain &quot;two words&quot; &quot;say &quot;&quot;hi&quot;&quot;&quot;</Arguments>
      <WorkingDirectory>/w&amp;x</WorkingDirectory>
    </Exec>
  </Actions>
</Task>
)");
}

TEST(Renderers, EveryOneRefusesABadArgument) {
  const OsScheduleSpec spec = spec_of(CronSchedule{"0 9 * * *"}, {"a\nb"});
  const std::string expected = "invalid command value: arg contains a control character (U+000A)";
  EXPECT_EQ(text_of(spec.render_launchd_plist()), expected);
  EXPECT_EQ(text_of(spec.render_crontab_line()), expected);
  EXPECT_EQ(text_of(spec.render_schtasks_xml()), expected);
}

}  // namespace os_schedule_test
