// The speech bodies against the test daemon: the speed as it goes out in
// single precision, and what the speech root decodes to.
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "halyn/ffi_common/speech.hpp"
#include "halyn/testing/daemon_client_fixture.hpp"

namespace client_test {
namespace speech_test {

namespace fc = halyn_ffi_common;
namespace speech = halyn_ffi_common::speech;

class SpeechTest : public ClientTest {
 protected:
  SpeechTest() : client_(client_for(daemon_)) {}

  TestDaemon daemon_;
  std::shared_ptr<DaemonClient> client_;
};

TEST_F(SpeechTest, TheSpeedGoesOutAsItsSingleValueOrNull) {
  daemon_.script({{"synthesize", {{"echo", true}}}});
  // Half FLT_MAX's last place above it: the first double that rounds to
  // infinity, and the one below it, which still rounds to FLT_MAX.
  const double overflow = static_cast<double>(FLT_MAX) + 0x1p103;
  const double below_overflow = std::nextafter(overflow, 0.0);
  struct Case {
    std::optional<double> speed;
    Json sent;
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {1.1, static_cast<double>(1.1f)},
      {2.0, 2.0},
      {-0.5, -0.5},
      {1e-50, 0.0},
      {below_overflow, static_cast<double>(FLT_MAX)},
      {-below_overflow, -static_cast<double>(FLT_MAX)},
      {overflow, nullptr},
      {-overflow, nullptr},
      {1e40, nullptr},
      {std::numeric_limits<double>::infinity(), nullptr},
      {std::numeric_limits<double>::quiet_NaN(), nullptr},
  };
  for (const Case& c : cases) {
    auto echoed = run(speech::synthesize(client_, {.text = "t", .speed = c.speed}));
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_EQ((*echoed)["speed"], c.sent) << c.speed.value_or(-1.0);
    EXPECT_EQ((*echoed)["format"], "wav");
  }
}

TEST_F(SpeechTest, TheSpeechRootIsATextAnswer) {
  struct Case {
    Json reply;
    std::string expected;
  };
  const Case cases[] = {
      {{{"result", "/r"}}, "/r"},
      {{{"result", ""}}, ""},
      {{{"result", {{"root", "/r"}}}}, ""},
      {{{"result", nullptr}}, ""},
      {{{"error", {{"code", -32000}, {"message", "bootstrap failed"}}}}, "error: -32000 bootstrap failed"},
  };
  for (const Case& c : cases) {
    daemon_.script({{"speech.prepare", c.reply}});
    auto root = run(speech::prepare_speech_runtime(client_));
    EXPECT_EQ(root ? *root : "error: " + root.error().message, c.expected) << c.reply.dump();
  }
}

}  // namespace speech_test
}  // namespace client_test
