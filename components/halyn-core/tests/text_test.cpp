#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halyn/core/text.hpp"

TEST(Utf8, WellFormedOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const auto& c : std::initializer_list<Case>{{"plain", true},
                                                   {"", true},
                                                   {"\u00e9\u20ac\U0001F600\U0010FFFF", true},
                                                   {"\xff", false},
                                                   {"\x80", false},                 // lone continuation
                                                   {"\xc3", false},                 // truncated
                                                   {"\xe2\x82", false},             // truncated
                                                   {"\xc3(", false},                // bad continuation
                                                   {"\xc0\xaf", false},             // overlong
                                                   {"\xe0\x80\xaf", false},         // overlong
                                                   {"\xed\xa0\x80", false},         // surrogate
                                                   {"\xf4\x90\x80\x80", false},     // past U+10FFFF
                                                   {"\xf8\x88\x80\x80\x80", false},  // five-byte form
                                                   {std::string("a\0b", 3), true},
                                                   // past a run of eight ASCII bytes, and across its edge
                                                   {"12345678\xff", false},
                                                   {"1234567\xc3\xa9x", true},
                                                   {"1234567\xc3", false},
                                                   {"12345678abcdefgh\xe2\x82\xac", true}}) {
    EXPECT_EQ(halyn_core::is_utf8(c.text), c.valid) << c.text;
  }
}

TEST(Utf8, ScalarValuesAreCodePointsWithoutSurrogates) {
  for (char32_t c : {0x00, 0x41, 0xD7FF, 0xE000, 0xFEFF, 0xFFFF, 0x10000, 0x10FFFF}) {
    EXPECT_TRUE(halyn_core::is_scalar_value(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : std::initializer_list<char32_t>{0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x110000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF}) {
    EXPECT_FALSE(halyn_core::is_scalar_value(c)) << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, UnicodeProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                     0x3000}) {
    EXPECT_TRUE(halyn_core::is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width space, BOM and other invisible characters are not White_Space.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
    EXPECT_FALSE(halyn_core::is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  for (const auto& c : std::initializer_list<Case>{{" \t\ntok en\r\n", "tok en"},
                                                   {"\u00a0\u2003tok\u3000", "tok"},
                                                   {"   ", ""},
                                                   {"", ""},
                                                   {"tok\xff", "tok\xff"},
                                                   {"\u00e9", "\u00e9"},
                                                   {"\u200btok\u200b", "\u200btok\u200b"},
                                                   // Raw NEL and NBSP bytes are ill-formed, not white space.
                                                   {"\x85tok\xa0", "\x85tok\xa0"},
                                                   {" \xe2\x80 ", "\xe2\x80"}}) {
    EXPECT_EQ(halyn_core::trim_whitespace(c.text), c.trimmed) << c.text;
  }
}

TEST(Trim, WhiteSpaceInside) {
  EXPECT_TRUE(halyn_core::has_whitespace("/Applications/My Python/bin/python3"));
  EXPECT_TRUE(halyn_core::has_whitespace("a\u2003b"));
  EXPECT_FALSE(halyn_core::has_whitespace("/usr/bin/python3"));
  EXPECT_FALSE(halyn_core::has_whitespace("a\xa0"));
}

TEST(Split, AtRunsOfUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string_view> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\n", {}},
      {"one", {"one"}},
      {"  2.0.14 (Claude\u00a0Code)\n", {"2.0.14", "(Claude", "Code)"}},
      {"a\u3000\u2029b\u0085c", {"a", "b", "c"}},
      // A byte that is not UTF-8 is text, never a separator.
      {"a\xa0 b", {"a\xa0", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(halyn_core::split_whitespace(c.text), c.pieces) << c.text;
}

TEST(CharacterProperties, FollowUnicodeTables) {
  struct Case {
    char32_t c;
    bool alphabetic, numeric, lowercase, uppercase;
  };
  for (const auto& c : std::initializer_list<Case>{{U'a', true, false, true, false},
                                                   {U'Q', true, false, false, true},
                                                   {U'7', false, true, false, false},
                                                   {U'_', false, false, false, false},
                                                   {U'\u00e9', true, false, true, false},
                                                   {U'\u0394', true, false, false, true},   // Greek capital delta
                                                   {U'\u2167', true, true, false, true},    // Roman numeral eight (Nl)
                                                   {U'\u00bd', false, true, false, false},  // one half (No)
                                                   {U'\u0663', false, true, false, false},  // Arabic-Indic three (Nd)
                                                   {U'\u4e2d', true, false, false, false},
                                                   {U'\u00aa', true, false, true, false}}) {
    EXPECT_EQ(halyn_core::is_alphabetic(c.c), c.alphabetic) << static_cast<unsigned>(c.c);
    EXPECT_EQ(halyn_core::is_numeric(c.c), c.numeric) << static_cast<unsigned>(c.c);
    EXPECT_EQ(halyn_core::is_lowercase(c.c), c.lowercase) << static_cast<unsigned>(c.c);
    EXPECT_EQ(halyn_core::is_uppercase(c.c), c.uppercase) << static_cast<unsigned>(c.c);
  }
}

TEST(LowerCase, FullMappingOfOneCharacter) {
  struct Case {
    char32_t c;
    std::string lower;
  };
  for (const auto& c : std::initializer_list<Case>{{U'A', "a"},
                                                   {U'z', "z"},
                                                   {U'-', "-"},
                                                   {U'\u00c9', "\u00e9"},
                                                   {U'\u0130', "i\u0307"},  // expands to two characters
                                                   {U'\u03a3', "\u03c3"},   // no context: medial sigma
                                                   {U'\u2167', "\u2177"},
                                                   {U'\U00010400', "\U00010428"}}) {
    std::string out = "x";
    halyn_core::append_lowercase(out, c.c);
    EXPECT_EQ(out, "x" + c.lower) << static_cast<unsigned>(c.c);
  }
}

TEST(LowerCase, WholeTextWithFinalSigma) {
  struct Case {
    std::string text;
    std::string lower;
  };
  for (const auto& c : std::initializer_list<Case>{{"Unknown Tool 'X'", "unknown tool 'x'"},
                                                   {"", ""},
                                                   {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
                                                   {"\u03a3", "\u03c3"},
                                                   {"\u0130STANBUL", "i\u0307stanbul"},
                                                   {"A\xffZ", "a\ufffdz"}}) {
    EXPECT_EQ(halyn_core::to_lowercase(c.text), c.lower) << c.text;
  }
}

TEST(UpperCase, FullMappingsWidenAndInvalidBytesBecomeReplacement) {
  struct Case {
    std::string text;
    std::string upper;
  };
  for (const auto& c : std::initializer_list<Case>{{"stra\u00dfe", "STRASSE"},
                                                   {"\ufb01", "FI"},
                                                   {"\u01c6", "\u01c4"},
                                                   {"[scope: x]", "[SCOPE: X]"},
                                                   {"", ""},
                                                   {"a\xffz", "A\ufffdZ"}}) {
    EXPECT_EQ(halyn_core::to_uppercase(c.text), c.upper) << c.text;
  }
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
  const std::string text = "a\u00e9\u4e2d\U0001f600\xff";
  std::string out;
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); i += length) halyn_core::append_utf8(out, halyn_core::decode_utf8_at(text, i, length));
  EXPECT_EQ(out, "a\u00e9\u4e2d\U0001f600\ufffd");
}

// One U+FFFD per maximal ill-formed subpart: a run that begins a
// well-formed sequence but is cut is one, a byte that begins none is one.
TEST(Utf8, LossyTextReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
    std::size_t first_length;  // decode_utf8_at's length at byte 0
  };
  for (const auto& c : std::initializer_list<Case>{
           {"plain \u00e9", "plain \u00e9", 1},
           {"\xff\xfe" "b", "\ufffd\ufffdb", 1},
           {std::string("\0x", 2), std::string("\0x", 2), 1},
           {"\xc3", "\ufffd", 1},
           {"\xe2\x82", "\ufffd", 2},
           {"\xe2\x82x", "\ufffdx", 2},
           {"\xf0\x9f\x98", "\ufffd", 3},
           {"\xf0\x9f\x98\xe2\x82\xac", "\ufffd\u20ac", 3},
           {"\xf0\x9f\xc3\xa9", "\ufffd\u00e9", 2},
           {"\x80\xbf", "\ufffd\ufffd", 1},                  // continuations begin nothing
           {"\xc0\xaf", "\ufffd\ufffd", 1},                  // overlong lead
           {"\xe0\x80\xaf", "\ufffd\ufffd\ufffd", 1},        // overlong second byte
           {"\xed\xa0\x80", "\ufffd\ufffd\ufffd", 1},        // surrogate
           {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd", 1},  // past U+10FFFF
           {"\xf5\x80", "\ufffd\ufffd", 1},
           {"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", "\ufffd\ufffd\ufffd\ufffdA", 2},
       }) {
    EXPECT_EQ(halyn_core::to_utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(halyn_core::into_utf8_lossy(c.bytes), c.text) << c.bytes;
    std::size_t length = 0;
    halyn_core::decode_utf8_at(c.bytes, 0, length);
    EXPECT_EQ(length, c.first_length) << c.bytes;
    EXPECT_EQ(halyn_core::utf8_char_length(c.bytes, 0), halyn_core::is_utf8(c.bytes.substr(0, length)) ? length : 0)
        << c.bytes;
  }
}

TEST(Utf8, LossyTextTakenOverKeepsTheMemoryOfValidText) {
  std::string body(4096, 'x');
  const char* memory = body.data();
  const std::string text = halyn_core::into_utf8_lossy(std::move(body));
  EXPECT_EQ(text, std::string(4096, 'x'));
  EXPECT_EQ(text.data(), memory);
}

TEST(Nfc, ComposesCanonicalEquivalents) {
  struct Case {
    std::string text;
    std::string nfc;
  };
  for (const auto& c : std::initializer_list<Case>{{"plain ascii", "plain ascii"},
                                                   {"", ""},
                                                   {"e\u0301", "\u00e9"},              // e + combining acute
                                                   {"\u00e9", "\u00e9"},               // already composed
                                                   {"A\u030a", "\u00c5"},
                                                   {"\u1100\u1161", "\uac00"},         // Hangul jamo compose
                                                   {"\u212b", "\u00c5"},               // Angstrom sign: singleton
                                                   {"q\u0307\u0323", "q\u0323\u0307"},  // reordered, nothing composes
                                                   {"x\xffy\u0301", "x\ufffd\u00fd"}}) {
    EXPECT_EQ(halyn_core::to_nfc(c.text), c.nfc) << c.text;
  }
}

TEST(AsciiCase, FoldsOnlyTheAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
  };
  for (const auto& c : std::initializer_list<Case>{{"Content-TYPE", "content-type"},
                                                   {"", ""},
                                                   {"@[`{", "@[`{"},  // the bytes around A-Z and a-z
                                                   {"\u00c9T\u00c9", "\u00c9t\u00c9"},  // UTF-8 stays as it is
                                                   {std::string("A\0B", 3), std::string("a\0b", 3)}}) {
    EXPECT_EQ(halyn_core::ascii_lower(c.text), c.lower) << c.text;
  }
  EXPECT_EQ(halyn_core::ascii_lower('Q'), 'q');
  EXPECT_EQ(halyn_core::ascii_lower('\xc9'), '\xc9');
}

TEST(AsciiCase, ComparesAndSearchesWithoutAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool contains;  // a contains b
  };
  for (const auto& c : std::initializer_list<Case>{{"OpenAI-Codex", "openai-codex", true, true},
                                                   {"ostrel", "ostrels", false, false},
                                                   {"Token MISMATCH seen", "token mismatch", false, true},
                                                   {"abc", "", false, true},
                                                   {"", "", true, true},
                                                   {"\u00c9", "\u00e9", false, false},  // no folding past ASCII
                                                   {"xn--", "XN--", true, true}}) {
    EXPECT_EQ(halyn_core::ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(halyn_core::contains_ascii_ci(c.a, c.b), c.contains) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(halyn_core::contains_any("api returned 429", {"401", "429"}));
  EXPECT_FALSE(halyn_core::contains_any("api returned 429", {"401", "API"}));
  EXPECT_FALSE(halyn_core::contains_any("anything", {}));
}

TEST(Cuts, LeadingCharactersCountsCharactersNotBytes) {
  EXPECT_EQ(halyn_core::leading_characters("héllo", 2), "hé");
  EXPECT_EQ(halyn_core::leading_characters("ab", 5), "ab");
  EXPECT_EQ(halyn_core::leading_characters("日本語", 0), "");
  EXPECT_EQ(halyn_core::leading_characters("日本語", 2), "日本");
  EXPECT_EQ(halyn_core::leading_characters("\xff\xfe" "ab", 3), "\xff\xfe" "a");
  EXPECT_EQ(halyn_core::leading_characters("\xe2\x82" "ab", 2), "\xe2\x82" "a");
}

TEST(Cuts, Utf8PrefixEndsOnACharacterBoundary) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abc", 5, "abc"},
      {"abcd", 3, "abc"},
      // The cut would split "é" (two bytes at 1 and 2).
      {"aé", 2, "a"},
      {"aé", 3, "aé"},
      // Three-byte and four-byte characters back off to their first byte.
      {"日本", 4, "日"},
      {"a\U0001F600", 4, "a"},
      {"日", 2, ""},
      {"", 0, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(halyn_core::utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text << " at " << c.max_bytes;
  }
}

TEST(Cuts, WithoutTrailingSlashes) {
  for (const auto& [text, cut] : std::initializer_list<std::pair<const char*, const char*>>{
           {"https://api.example/", "https://api.example"},
           {"https://api.example//", "https://api.example"},
           {"/", ""},
           {"", ""},
           {"a/b", "a/b"}}) {
    EXPECT_EQ(halyn_core::without_trailing_slashes(text), cut) << text;
  }
}

// One row per input, one column per caller's form: the precondition texts
// (the defaults), the secret store's names (neither option) and the
// inference error texts (NUL as "\0", byte by byte).
TEST(DebugQuoted, EachCallersForm) {
  const halyn_core::DebugQuoteOptions precondition;
  const halyn_core::DebugQuoteOptions secret_store{.nul_as_backslash_zero = false, .escape_invisible = false};
  const halyn_core::DebugQuoteOptions inference{.escape_invisible = false};
  struct Case {
    const char* name;
    std::string text;
    std::string precondition;
    std::string secret_store;
    std::string inference;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"plain", "plain", R"("plain")", R"("plain")", R"("plain")"},
           {"the shared escapes", "a\"b\\c\n\r\t", R"("a\"b\\c\n\r\t")", R"("a\"b\\c\n\r\t")", R"("a\"b\\c\n\r\t")"},
           {"NUL", std::string("a\0b", 3), R"("a\0b")", R"("a\u{0}b")", R"("a\0b")"},
           {"a C0 control and DEL", "\x01\x7f", R"("\u{1}\u{7f}")", R"("\u{1}\u{7f}")", R"("\u{1}\u{7f}")"},
           {"zero-width space", "a\u200bb", R"("a\u{200b}b")", "\"a\u200bb\"", "\"a\u200bb\""},
           {"the first C1 control", "\u0080", R"("\u{80}")", R"("\u{80}")", R"("\u{80}")"},
           {"a C1 control", "a\u0085b", R"("a\u{85}b")", R"("a\u{85}b")", R"("a\u{85}b")"},
           {"the last C1 control", "\u009f", R"("\u{9f}")", R"("\u{9f}")", R"("\u{9f}")"},
           {"no-break space, past the controls", "\u00a0", "\"\u00a0\"", "\"\u00a0\"", "\"\u00a0\""},
           {"a lone continuation byte is no control", "a\x85", "\"a\x85\"", "\"a\x85\"", "\"a\x85\""},
           {"byte order mark", "\ufeff", R"("\u{feff}")", "\"\ufeff\"", "\"\ufeff\""},
           {"a letter past ASCII", "\u00e9", "\"\u00e9\"", "\"\u00e9\"", "\"\u00e9\""},
           {"an ill-formed byte is kept", "a\xff", "\"a\xff\"", "\"a\xff\"", "\"a\xff\""},
           {"a cut sequence is kept", "a\xe2\x82\n", "\"a\xe2\x82\\n\"", "\"a\xe2\x82\\n\"", "\"a\xe2\x82\\n\""},
       }) {
    EXPECT_EQ(halyn_core::debug_quoted(c.text, precondition), c.precondition) << c.name;
    EXPECT_EQ(halyn_core::debug_quoted(c.text, secret_store), c.secret_store) << c.name;
    EXPECT_EQ(halyn_core::debug_quoted(c.text, inference), c.inference) << c.name;
  }
  std::string out = "String(";
  halyn_core::append_debug_quoted(out, "x");
  EXPECT_EQ(out, R"(String("x")");
}

TEST(DebugQuoted, ListsQuoteEachTextBetweenBracketsWithCommaAndSpace) {
  struct Case {
    std::vector<std::string> texts;
    std::string expected;
  };
  for (const auto& c : std::initializer_list<Case>{
           {{}, "[]"},
           {{"a"}, R"(["a"])"},
           {{"a\"b", "\n", std::string("\0", 1)}, R"(["a\"b", "\n", "\0"])"},
       }) {
    EXPECT_EQ(halyn_core::debug_quoted_list(c.texts), c.expected) << c.expected;
  }
}

TEST(Replacement, EveryOccurrenceLeftToRightWithoutRescanning) {
  struct Case {
    std::string text;
    std::string from;
    std::string to;
    std::string replaced;
  };
  for (const auto& c : std::initializer_list<Case>{{"a{{x}}b{{x}}", "{{x}}", "1", "a1b1"},
                                                   {"none", "{{x}}", "1", "none"},
                                                   {"", "{{x}}", "1", ""},
                                                   {"{{x}}", "{{x}}", "{{x}}{{x}}", "{{x}}{{x}}"},
                                                   {"aaa", "aa", "b", "ba"},
                                                   {"{{x}}", "{{x}}", "", ""}}) {
    EXPECT_EQ(halyn_core::replace_all(c.text, c.from, c.to), c.replaced) << c.text;
  }
}

TEST(ShellQuoted, AlwaysQuotedOrOnlyWhenNeeded) {
  const struct {
    std::string_view text;
    std::string_view quoted;
    std::string_view word;
  } cases[] = {
      {"", "''", "''"},
      {"plain", "'plain'", "plain"},
      {"/usr/bin/tool-2.1:x=y_z", "'/usr/bin/tool-2.1:x=y_z'", "/usr/bin/tool-2.1:x=y_z"},
      {"it's", "'it'\\''s'", "'it'\\''s'"},
      {"a b", "'a b'", "'a b'"},
      {"$HOME;rm", "'$HOME;rm'", "'$HOME;rm'"},
      {"caf\u00e9", "'caf\u00e9'", "'caf\u00e9'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(halyn_core::shell_quoted(c.text), c.quoted) << c.text;
    EXPECT_EQ(halyn_core::shell_word(c.text), c.word) << c.text;
  }
}

TEST(HexText, TwoLowerCaseDigitsAByte) {
  const struct {
    std::string bytes;
    std::string_view hex;
  } cases[] = {
      {"", ""},
      {std::string("\x00", 1), "00"},
      {"\xff", "ff"},
      {std::string("\x00\x0f\xf0\xff", 4), "000ff0ff"},
      {"AZ", "415a"},
  };
  for (const auto& c : cases) EXPECT_EQ(halyn_core::hex_text(c.bytes), c.hex);
  std::string out = "id-....!";
  const unsigned char bytes[] = {0xde, 0xad};
  EXPECT_EQ(halyn_core::write_hex_text(out.data() + 3, bytes), out.data() + 7);
  EXPECT_EQ(out, "id-dead!");
}

TEST(ParseInteger, TheWholeTextOrNothing) {
  using halyn_core::parse_integer;
  using halyn_core::PlusSign;
  const struct {
    std::string_view text;
    std::optional<std::int64_t> signed_value;
    std::optional<std::uint32_t> unsigned_value;
    std::optional<std::int64_t> with_plus;
  } cases[] = {
      {"0", 0, 0u, 0},
      {"42", 42, 42u, 42},
      {"007", 7, 7u, 7},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-5", -5, std::nullopt, -5},
      {"+5", std::nullopt, std::nullopt, 5},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"++5", std::nullopt, std::nullopt, std::nullopt},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt, std::nullopt},
      {"5x", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"4294967295", 4294967295, 4294967295u, 4294967295},
      {"4294967296", 4294967296, std::nullopt, 4294967296},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::nullopt,
       std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt,
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_integer<std::int64_t>(c.text), c.signed_value) << c.text;
    EXPECT_EQ(parse_integer<std::uint32_t>(c.text), c.unsigned_value) << c.text;
    EXPECT_EQ(parse_integer<std::int64_t>(c.text, PlusSign::accepted), c.with_plus) << c.text;
  }
  EXPECT_EQ(parse_integer<std::uint32_t>("+7", PlusSign::accepted), 7u);
}
