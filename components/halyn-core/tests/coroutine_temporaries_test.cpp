// The tree writes braced aggregates, lambdas with captures and aggregates
// returned by calls inside statements that co_await, and relies on each such
// temporary being destroyed exactly once. g++ 12 destroys the first two
// twice (once when the statement suspends, once when it ends), which releases
// a captured shared_ptr or executor twice; the compiler of this tree must not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace coroutine_temporaries_test {

namespace asio = boost::asio;

// Counts the objects alive; a copy or move is one more.
struct Tracked {
  explicit Tracked(int& live) : live(&live) { ++*this->live; }
  Tracked(const Tracked& other) : live(other.live) { ++*live; }
  Tracked(Tracked&& other) noexcept : live(other.live) { ++*live; }
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { --*live; }
  int* live;
};

struct Options {
  int value;
  Tracked tracked;
};

asio::awaitable<int> take(Options options) { co_return options.value; }

template <class Function>
asio::awaitable<int> call(Function function) {
  co_return function();
}

Options options_of(int value, int& live) { return Options{value, Tracked(live)}; }

struct Case {
  std::string name;
  // Awaits one statement that builds its temporary with `live` counting it.
  std::function<asio::awaitable<int>(int& live)> statement;
  int answer;
};

TEST(CoroutineTemporaries, EachTemporaryOfAnAwaitingStatementIsDestroyedOnce) {
  const Case cases[] = {
      {"a braced aggregate", [](int& live) -> asio::awaitable<int> { co_return co_await take(Options{1, Tracked(live)}); },
       1},
      {"a lambda's closure",
       [](int& live) -> asio::awaitable<int> {
         co_return co_await call([tracked = Tracked(live)] { return 2; });
       },
       2},
      {"an aggregate returned by a call",
       [](int& live) -> asio::awaitable<int> { co_return co_await take(options_of(3, live)); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int live = 0;
    int answer = 0;
    asio::io_context context;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { answer = co_await c.statement(live); }, asio::detached);
    context.run();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(live, 0);
  }
}

}  // namespace coroutine_temporaries_test
