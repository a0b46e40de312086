#include "halyn/inference/backend/local_gguf/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "gguf_fixtures.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace tokenizer_test {

using gguf_fixtures::fixtures;
using gguf_fixtures::Json;
using halyn_inference::backend::local_gguf::Tokenizer;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Tokenizer load(const std::filesystem::path& dir) {
  auto tok = Tokenizer::load(halyn_core::default_file_system(), dir / "tokenizer.json");
  if (!tok) throw std::runtime_error(tok.error().message);
  return std::move(*tok);
}

const std::vector<std::string> kTexts = {
    "Hello, world!",
    "I'm sure they'll say it's fine, but WE'VE seen what you'd do",
    "1234567890 and 3.14159 and 2026-12-19",
    "line one\r\nline two\n\n\nthree",
    "trailing spaces   ",
    "   leading and  double  spaces",
    "tabs\t\tand\t mixed \n whitespace",
    "\u4eca\u65e5\u306f\u826f\u3044\u5929\u6c17\u3067\u3059\u3002",
    "emoji \U0001F600\U0001F680 \u2764\ufe0f!",
    "cafe\u0301 nai\u0308ve A\u030angstr\u00f6m",  // combining marks, composed by NFC
    "before<|im_end|>after",
    "<|im_start|>user\nWhat is the weather?<|im_end|>\n<|im_start|>assistant\n",
    "xylophone quizzically jabbered",
    "",
    " ",
    "<tool_call>{\"name\": \"x\"}</tool_call>",
};

// The oracles' ids and decodings of `kTexts`, with special tokens added.
Json oracle(const std::filesystem::path& dir) {
  Json request = {{"texts", kTexts}, {"add_special_tokens", true}};
  return gguf_fixtures::run_json_script("ref_tokenizer.py",
                                        {(dir / "tokenizer.json").string(), halyn_core::json::write(request)});
}

struct Flavour {
  std::string name;
  Json spec;
};

const std::vector<Flavour> kFlavours = {
    // The Qwen3 chat layout: NFC, merges as pairs, ByteLevel post-processing.
    {"tok-chat", Json::object()},
    // The embedding layout: merges as "a b", NFC inside a Sequence, and a
    // template that appends <|endoftext|>.
    {"tok-embed", {{"merges_as_text", true}, {"normalizer", "sequence"}, {"template", "<|endoftext|>"}}},
};

TEST(Tokenizer, EncodesAsBothReferenceReadersOfTheFile) {
  for (const auto& f : kFlavours) {
    SCOPED_TRACE(f.name);
    auto dir = fixtures().tokenizer(f.name, f.spec);
    Json expected = oracle(dir);
    Tokenizer tok = load(dir);
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      const auto bpe = gguf_fixtures::ids(expected["bpe"][i]);
      ASSERT_EQ(bpe, gguf_fixtures::ids(expected["tokenizers"][i])) << "the oracles disagree on " << kTexts[i];
      auto ids = tok.encode(kTexts[i], true);
      ASSERT_TRUE(ids) << ids.error().message;
      EXPECT_EQ(*ids, bpe) << kTexts[i];
    }
  }
}

TEST(Tokenizer, DecodeGivesBackTheTextWithSpecialTokensDropped) {
  auto dir = fixtures().tokenizer("tok-chat", kFlavours[0].spec);
  Json expected = oracle(dir);
  Tokenizer tok = load(dir);
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    auto ids = tok.encode(kTexts[i], true);
    ASSERT_TRUE(ids);
    auto text = tok.decode(*ids, true);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, expected["decoded"][i].get<std::string>()) << kTexts[i];
    if (kTexts[i].find("<|") == std::string::npos) {
      EXPECT_EQ(*text, halyn_core::to_nfc(kTexts[i]));
    }
    // Kept, the special tokens come back as written.
    auto whole = tok.decode(*ids, false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, halyn_core::to_nfc(kTexts[i]));
  }
  // Ids the vocabulary does not hold are passed over, as the reference does.
  const std::vector<std::uint32_t> odd = {*tok.token_id("a"), 99999, *tok.token_id("b")};
  EXPECT_EQ(*tok.decode(odd, true), "ab");
}

// The byte-level alphabet's character for each byte, as the reference
// builds it: printable Latin-1 bytes stand for themselves, the others for
// U+0100 onwards in byte order.
std::vector<std::string> byte_level_characters() {
  std::vector<std::string> chars(256);
  char32_t next = 0x100;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
    halyn_core::append_utf8(chars[b], printable ? static_cast<char32_t>(b) : next++);
  }
  return chars;
}

// Bytes that are not well-formed UTF-8, decoded from their single-byte
// tokens: one U+FFFD per maximal ill-formed subpart. The texts are what
// `tokenizers` 0.22.2 decodes (tests/data/make_decode_cases.py).
TEST(Tokenizer, DecodeReplacesIllFormedBytesAsTheReferenceDoes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\xc3", "\ufffd"},
      {"\xe2\x82", "\ufffd"},
      {"\xe2\x82\x78", "\ufffdx"},
      {"\xf0\x9f\x98", "\ufffd"},
      {"\xf0\x9f\x98\xe2\x82\xac", "\ufffd\u20ac"},
      {"\xf0\x9f\xc3\xa9", "\ufffd\u00e9"},
      {"\x80", "\ufffd"},
      {"\x80\xbf\x80", "\ufffd\ufffd\ufffd"},
      {"\xc0\xaf", "\ufffd\ufffd"},
      {"\xc1\xbf", "\ufffd\ufffd"},
      {"\xe0\x80\xaf", "\ufffd\ufffd\ufffd"},
      {"\xe0\x9f\xbf", "\ufffd\ufffd\ufffd"},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
      {"\xed\xbf\xbf", "\ufffd\ufffd\ufffd"},
      {"\xf0\x8f\xbf\xbf", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xf5\x80\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xfe\xff", "\ufffd\ufffd"},
      {"\xe1\x80\xe2\xf0\x91\x92\xf1\xbf\x41", "\ufffd\ufffd\ufffd\ufffdA"},
      {"\x6f\x6b\xe2\x82", "ok\ufffd"},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98", "\U0001f600\ufffd"},
      {"\x61\xc3\xa9\xe2\x62", "a\u00e9\ufffdb"},
      {"\xf1\x80\x80", "\ufffd"},
      {"\xf4\x8f\xbf", "\ufffd"},
      {"\xed\x9f\xbf\xed\xa0", "\ud7ff\ufffd\ufffd"},
      {"\xed\xa0\xf4\xbf", "\ufffd\ufffd\ufffd\ufffd"},
      {"\x80\x61\xff\xf4\xa0\x7a\x20\xed\xf3\xa0", "\ufffda\ufffd\ufffd\ufffdz \ufffd\ufffd"},
      {"\xf0\xe0\x20\x20\xed\xf3\xef", "\ufffd\ufffd  \ufffd\ufffd\ufffd"},
      {"\xf3\x20\xf3\x20\xbf\xdf\x80\xef\xed", "\ufffd \ufffd \ufffd\u07c0\ufffd\ufffd"},
      {"\xf4\xe0\x9f\xef\xef\xbf\xdf\x80\xdf\x9f", "\ufffd\ufffd\ufffd\ufffd\ufffd\u07c0\u07df"},
      {"\x80\x61\xa0\xff", "\ufffda\ufffd\ufffd"},
      {"\xf3\x9f\xe1\xed\x9f\x7a\xe0\x9f\xdf", "\ufffd\ufffd\ufffdz\ufffd\ufffd\ufffd"},
      {"\xf0\xed\xef\x20\xbf\x7a\xa0\x80", "\ufffd\ufffd\ufffd \ufffdz\ufffd\ufffd"},
      {"\x9f\x61\xf4\xbf\xc2\xe0\xbf\x7a\x20", "\ufffda\ufffd\ufffd\ufffd\ufffdz "},
      {"\xf3\xdf", "\ufffd\ufffd"},
      {"\xa0\xff", "\ufffd\ufffd"},
      {"\xef\xf0", "\ufffd\ufffd"},
      {"\xe1\xf0\xbf", "\ufffd\ufffd"},
      {"\xe1\xf3\xf3\xf3", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xc2\xff\xed\xef", "\ufffd\ufffd\ufffd\ufffd"},
      {"\x7a\x7a\xa0\x80\xe1\xff\x7a\x9f\xf3\xe1", "zz\ufffd\ufffd\ufffd\ufffdz\ufffd\ufffd\ufffd"},
      {"\xf4\xf3\x80\xa0\x80\xa0\xbf", "\ufffd\U000c0800\ufffd\ufffd"},
      {"\xe0\xef\x61\xf3\xe0\xa0\xbf", "\ufffd\ufffda\ufffd\u083f"},
      {"\x7a\x61\xff\xe1\xe1", "za\ufffd\ufffd\ufffd"},
      {"\x20\x61\x20\x20\x80\xed\xf3", " a  \ufffd\ufffd\ufffd"},
      {"\xc2\x61\x61\xf3\x7a", "\ufffdaa\ufffdz"},
      {"\xef\x80\xef\x7a\xa0", "\ufffd\ufffdz\ufffd"},
      {"\x9f\xed\x9f\xa0\x20\xf4\xa0", "\ufffd\ud7e0 \ufffd\ufffd"},
      {"\xf3\xc2\x20\x80\x61\x20\x80\xe1", "\ufffd\ufffd \ufffda \ufffd\ufffd"},
      {"\xdf\x9f\xbf\xf0\xe1\xe0\xc2\xe0\x7a", "\u07df\ufffd\ufffd\ufffd\ufffd\ufffd\ufffdz"},
      {"\xe0\xe1\xed", "\ufffd\ufffd\ufffd"},
      {"\x7a\x20\x9f\xa0\xf4\xf4\x61\xe0", "z \ufffd\ufffd\ufffd\ufffda\ufffd"},
      {"\xf4", "\ufffd"},
      {"\x20\xa0\x7a\xf4\xa0\xe1\xef\xef\x61\xe1", " \ufffdz\ufffd\ufffd\ufffd\ufffd\ufffda\ufffd"},
      {"\x9f\xe0\xf0\xe1\xc2\xf3\xef", "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"\x80\x61", "\ufffda"},
      {"\xe0", "\ufffd"},
      {"\x7a\x80\xe1\x61\xff", "z\ufffd\ufffda\ufffd"},
      {"\x7a\xa0", "z\ufffd"},
      {"\xe1\xf4\x80\xf3", "\ufffd\ufffd\ufffd"},
      {"\xbf\xff\xef\xc2\xf4\xbf", "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"},
      {"\xf0\x80\xed\x9f\x61\x9f", "\ufffd\ufffd\ufffda\ufffd"},
      {"\x61\x20\x61\xbf", "a a\ufffd"},
      {"\xc2\xbf\xc2\xef\xe1", "\u00bf\ufffd\ufffd\ufffd"},
      {"\xf0\x9f\x20\xff\xbf\xc2", "\ufffd \ufffd\ufffd\ufffd"},
  };
  Tokenizer tok = load(fixtures().tokenizer("tok-chat", kFlavours[0].spec));
  const std::vector<std::string> chars = byte_level_characters();
  for (const Case& c : cases) {
    std::vector<std::uint32_t> ids;
    for (const char b : c.bytes) {
      const auto id = tok.token_id(chars[static_cast<unsigned char>(b)]);
      ASSERT_TRUE(id) << "no token for byte " << static_cast<int>(static_cast<unsigned char>(b));
      ids.push_back(*id);
    }
    auto text = tok.decode(ids, true);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, c.text) << ::testing::PrintToString(c.bytes);
  }
}

TEST(Tokenizer, TokenIdsAndTheEndOfSequenceToken) {
  struct Case {
    std::string name;
    std::vector<std::string> specials;
    std::optional<std::string> eos;
  };
  for (const auto& c : std::vector<Case>{
           {"tok-chat", {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}, "<|endoftext|>"},
           {"tok-eos-s", {"</s>", "<|im_end|>"}, "</s>"},
           {"tok-both", {"</s>", "<|endoftext|>"}, "<|endoftext|>"},
           {"tok-no-eos", {"<|im_end|>"}, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Json spec = c.name == "tok-chat" ? Json::object() : Json{{"specials", c.specials}};
    Tokenizer tok = load(fixtures().tokenizer(c.name, spec));
    // Trained specials take the first ids, in order.
    for (std::size_t i = 0; i < c.specials.size(); ++i) EXPECT_EQ(tok.token_id(c.specials[i]), i) << c.specials[i];
    EXPECT_EQ(tok.eos_token_id(), c.eos ? tok.token_id(*c.eos) : std::nullopt);
    EXPECT_TRUE(tok.token_id("a"));
    EXPECT_TRUE(tok.token_id("\u0120the"));  // a merged vocabulary entry ("Ġthe")
    EXPECT_FALSE(tok.token_id("not a token"));
  }
}

TEST(Tokenizer, RefusesComponentsItDoesNotRead) {
  auto dir = fixtures().tokenizer("tok-chat", Json::object());
  const std::string original = read_file(dir / "tokenizer.json");
  struct Case {
    std::string name;
    std::string pointer;  // the member replaced
    Json replacement;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"normalizer", "/normalizer", {{"type", "Lowercase"}}, "unsupported tokenizer component Lowercase"},
           {"nested normalizer", "/normalizer",
            {{"type", "Sequence"}, {"normalizers", {{{"type", "NFC"}}, {{"type", "NFKD"}}}}},
            "unsupported tokenizer component NFKD"},
           {"pre-tokenizer", "/pre_tokenizer", {{"type", "Whitespace"}}, "unsupported tokenizer component Whitespace"},
           {"split behaviour", "/pre_tokenizer",
            {{"type", "Split"}, {"pattern", {{"Regex", "\\s"}}}, {"behavior", "MergedWithPrevious"}, {"invert", false}},
            "unsupported tokenizer component Split with behavior MergedWithPrevious"},
           {"model", "/model", {{"type", "Unigram"}, {"vocab", Json::array()}}, "unsupported tokenizer component Unigram"},
           {"post-processor", "/post_processor", {{"type", "BertProcessing"}},
            "unsupported tokenizer component BertProcessing"},
           {"decoder", "/decoder", {{"type", "WordPiece"}}, "unsupported tokenizer component WordPiece"},
           {"bad pattern", "/pre_tokenizer",
            {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}, {"invert", false}},
            "bad pre-tokenizer pattern"},
       }) {
    Json doc = *halyn_core::json::read<Json>(original);
    doc[Json::json_pointer(c.pointer)] = c.replacement;
    auto tok = Tokenizer::from_json(halyn_core::json::write(doc));
    ASSERT_FALSE(tok) << c.name;
    EXPECT_EQ(tok.error().kind, halyn_inference::InferenceErrc::tokenization);
    EXPECT_TRUE(tok.error().message.starts_with("tokenization error: " + c.text)) << tok.error().message;
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, original.size() / 2, original.size() - 2}) {
    auto tok = Tokenizer::from_json(original.substr(0, cut));
    ASSERT_FALSE(tok) << cut;
    EXPECT_TRUE(tok.error().message.starts_with("tokenization error: tokenizer.json: ")) << tok.error().message;
  }
}

TEST(Tokenizer, OverlappingAddedTokensMatchLeftmostThenLongestAsTheReferences) {
  // Tokens that share prefixes, sit inside one another and straddle a
  // special token; the first place a token starts wins, then the longest.
  auto dir = fixtures().tokenizer("tok-chat", kFlavours[0].spec);
  Json doc = *halyn_core::json::read<Json>(read_file(dir / "tokenizer.json"));
  const Tokenizer base = load(dir);
  std::uint32_t next = base.vocab_size();
  for (const char* content : {"Qx", "Qxz", "Qxz9!", "xz9", "9!", "z<|im", "<|im_end|>ZZ", "\u00e9t\u00e9"}) {
    // A text the vocabulary holds would keep its id there.
    ASSERT_FALSE(base.token_id(content)) << content;
    doc["added_tokens"].push_back({{"id", next++}, {"content", content}, {"single_word", false}, {"lstrip", false},
                                   {"rstrip", false}, {"normalized", false}, {"special", false}});
  }
  halyn_testing::ScratchDir scratch;
  std::ofstream(scratch / "tokenizer.json", std::ios::binary) << halyn_core::json::write(doc);
  const std::vector<std::string> texts = {
      "Qxz9!", "Qxz9", "xQxzQxz9!y", "xz9!", "Qxz<|im_end|>", "Qxz<|im_end|>ZZ", "<|im_end|>Z", "\u00e9t\u00e9 \u00e9t\u00e9s",
      "Q x z", "Qx<|im_start|>xz9",
  };
  Json request = {{"texts", texts}, {"add_special_tokens", false}};
  Json expected = gguf_fixtures::run_json_script(
      "ref_tokenizer.py", {(scratch / "tokenizer.json").string(), halyn_core::json::write(request)});
  auto tok = Tokenizer::load(halyn_core::default_file_system(), scratch / "tokenizer.json");
  ASSERT_TRUE(tok) << tok.error().message;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto theirs = gguf_fixtures::ids(expected["tokenizers"][i]);
    ASSERT_EQ(gguf_fixtures::ids(expected["bpe"][i]), theirs) << "the oracles disagree on " << texts[i];
    EXPECT_EQ(*tok->encode(texts[i], false), theirs) << texts[i];
  }
}

// Files as the model hub serves them, downloaded by name; without a hub
// these tests skip and say why.

// The comparison corpus (prose, code, JSON, numbers, white space runs, CJK,
// Arabic, emoji with joiners, the special tokens written in text) cut at its
// blank lines, then the whole of it.
std::vector<std::string> corpus_pieces() {
  const std::string text =
      read_file(gguf_fixtures::support_dir().parent_path().parent_path() / "components" / "halyn-inference-gguf" /
                "tests" / "texts" / "tokenizer_corpus.txt");
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  pieces.push_back(text);
  return pieces;
}

TEST(TokenizerOnHubFiles, WhisperTinyEncodesAndDecodesAsTheReferenceLibrary) {
  // 1,608 added tokens, most of them the timestamps "<|0.00|>" to "<|30.00|>".
  const auto& file = fixtures().hub_file("openai/whisper-tiny", "tokenizer.json");
  if (!file.unavailable.empty()) GTEST_SKIP() << file.unavailable;
  Tokenizer tok = load(file.path.parent_path());
  const std::vector<std::string> pieces = corpus_pieces();
  ASSERT_GT(pieces.back().size(), 40000u);
  halyn_testing::ScratchDir scratch;
  const auto texts = scratch / "texts.json";
  std::ofstream(texts, std::ios::binary) << halyn_core::json::write(Json(pieces));
  Json expected = gguf_fixtures::run_json_script("hub_reference.py", {"encode", file.path.string(), texts.string()});
  if (expected.contains("unavailable")) GTEST_SKIP() << expected["unavailable"].get<std::string>();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(pieces[i].substr(0, 80));
    auto ids = tok.encode(pieces[i], true);
    auto plain = tok.encode(pieces[i], false);
    ASSERT_TRUE(ids && plain);
    EXPECT_EQ(*ids, gguf_fixtures::ids(expected["ids"][i]));
    EXPECT_EQ(*plain, gguf_fixtures::ids(expected["plain_ids"][i]));
    EXPECT_EQ(*tok.decode(*ids, true), expected["decoded"][i].get<std::string>());
    EXPECT_EQ(*tok.decode(*ids, false), expected["kept"][i].get<std::string>());
  }
}

TEST(TokenizerOnHubFiles, Gpt2FileIsRefusedNamingItsUntypedModel) {
  // Its "model" has no "type" member, as files of that era are written.
  const auto& file = fixtures().hub_file("openai-community/gpt2", "tokenizer.json");
  if (!file.unavailable.empty()) GTEST_SKIP() << file.unavailable;
  auto tok = Tokenizer::load(halyn_core::default_file_system(), file.path);
  ASSERT_FALSE(tok);
  EXPECT_EQ(tok.error().kind, halyn_inference::InferenceErrc::tokenization);
  EXPECT_EQ(tok.error().message, "tokenization error: unsupported tokenizer component (no type)");
}

}  // namespace tokenizer_test
