// The dotenv reader of the state root's "env" file: what each line gives for
// the name looked up, and where the reading stops.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "halyn/secrets/dotenv.hpp"
#include "halyn/testing/scoped_env.hpp"

namespace dotenv_test {

struct Case {
  std::string text;
  std::optional<std::string> value;  // of "K"; none: absent
};

std::optional<std::string> value_of(const std::string& text) {
  auto value = halyn_secrets::dotenv_value(text, "K");
  if (!value) return std::nullopt;
  return value->reveal();
}

TEST(Dotenv, EachLineFormGivesItsValue) {
  const Case cases[] = {
      {"K=v", "v"},
      {"K=v\n", "v"},
      {"K=v\r\n", "v"},
      {"  K  =  v  ", "v"},
      {"export K=v", "v"},
      {"export   K = v", "v"},
      {"export=v\nK=w", "w"},
      {"K=a b  c", "a b  c"},
      {"K=v # note", "v"},
      {"K=v#not-a-note", "v#not-a-note"},
      {"K=#v", "#v"},
      {"K=a\\ \\\"\\$\\'\\\\b", "a \"$'\\b"},
      {"K=a\\nb", "a\\nb"},
      {"K=trailing\\ ", "trailing "},
      {"K='a $HOME \\n \"b\"'", "a $HOME \\n \"b\""},
      {"K='line1\nline2'", "line1\nline2"},
      {"K=\"a\\n\\t\\\"\\\\\\$X\\q\"", "a\n\t\"\\$X\\q"},
      {"K=\"line1\nline2\"", "line1\nline2"},
      {"K=\"v\"   # note", "v"},
      {"K='v' ", "v"},
      {"# K=commented\nK=v", "v"},
      {"   # K=commented\n\n\nK=v", "v"},
      {"K=first\nK=second", "first"},
      {"OTHER=x\nK=v", "v"},
      {"K=", std::nullopt},
      {"K=''", std::nullopt},
      {"K=\"\"", std::nullopt},
      {"K= #not-a-note-either", "#not-a-note-either"},
      {"K=\nK=later", std::nullopt},
      {"", std::nullopt},
      {"OTHER=x", std::nullopt},
      {"k=v", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.value) << c.text;
}

TEST(Dotenv, ALineThatDoesNotParseEndsTheSearch) {
  const Case cases[] = {
      {"BROKEN\nK=v", std::nullopt},
      {"=v\nK=v", std::nullopt},
      {"K='open\n", std::nullopt},
      {"K=\"open\nK=v", std::nullopt},
      {"A='x' y\nK=v", std::nullopt},
      {"A=\"x\"y\nK=v", std::nullopt},
      {"K=v\nBROKEN", "v"},
      {"A='spans\nlines'\nK=v", "v"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.value) << c.text;
}

TEST(Dotenv, ExpansionsTakeTheEnvironmentThenEarlierEntriesThenNothing) {
  halyn_testing::ScopedEnv set("DOTENV_TEST_SET", "env");
  halyn_testing::ScopedEnv empty("DOTENV_TEST_EMPTY", "");
  halyn_testing::ScopedEnv unset("DOTENV_TEST_UNSET", nullptr);
  const Case cases[] = {
      {"K=$DOTENV_TEST_SET", "env"},
      {"K=${DOTENV_TEST_SET}x", "envx"},
      {"K=\"a-$DOTENV_TEST_SET-b\"", "a-env-b"},
      {"DOTENV_TEST_SET=file\nK=$DOTENV_TEST_SET", "env"},
      {"K=<$DOTENV_TEST_EMPTY>", "<>"},
      {"DOTENV_TEST_UNSET=one\nDOTENV_TEST_UNSET=two\nK=$DOTENV_TEST_UNSET", "two"},
      {"K=<$DOTENV_TEST_UNSET>", "<>"},
      {"K=${DOTENV_TEST_UNSET}", std::nullopt},
      {"K=$DOTENV_TEST_SETx", std::nullopt},
      {"K='$DOTENV_TEST_SET'", "$DOTENV_TEST_SET"},
      {"K=\\$DOTENV_TEST_SET", "$DOTENV_TEST_SET"},
      {"K=\"\\$DOTENV_TEST_SET\"", "$DOTENV_TEST_SET"},
      {"K=$", "$"},
      {"K=$1 ${} ${DOTENV_TEST_SET", "$1 ${} ${DOTENV_TEST_SET"},
      {"K=cost: 5$", "cost: 5$"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.text), c.value) << c.text;
}

}  // namespace dotenv_test
