#include "halyn/memgine/graph/skill_record.hpp"

#include <string>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/siphash.hpp"
#include "halyn/core/text.hpp"

namespace halyn_memgine::graph {
namespace {

namespace json = halyn_core::json;

constexpr std::string_view kScopeExpected = "enum SkillScope";
constexpr std::string_view kScopeVariants[] = {"global", "domain"};

// The members of a one-member scope object, after its key.
json::Status read_scope_member(json::Reader& r, std::string_view name, SkillScope& out) {
  if (name == "global") {
    HALYN_TRY(r.read_null("unit variant"));
    out.domain.reset();
  } else if (name == "domain") {
    HALYN_ASSIGN_OR_RETURN(const std::string_view domain, r.read_string("a string"));
    out.domain = std::string(domain);
  } else {
    return r.fail(r.variant_fault(name, kScopeVariants));
  }
  HALYN_ASSIGN_OR_RETURN(const std::optional<std::string_view> more, r.next_key());
  if (more) return r.fail(json::invalid_length(2, "map with a single key"));
  return {};
}

}  // namespace

json::Status SkillScopeCodec::read(json::Reader& r, SkillScope& out) const {
  HALYN_ASSIGN_OR_RETURN(const json::Kind kind, r.peek());
  if (kind == json::Kind::string) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view text, r.read_string(kScopeExpected));
    if (text == "global") {
      out.domain.reset();
      return {};
    }
    // The domain form carries its name; the bare word names no domain.
    if (text == "domain") return r.fail(json::invalid_type("unit variant", "newtype variant"));
    return r.fail(r.variant_fault(text, kScopeVariants));
  }
  HALYN_TRY(r.begin_object(kScopeExpected));
  const auto members = [&]() -> json::Status {
    HALYN_ASSIGN_OR_RETURN(const std::optional<std::string_view> key, r.next_key());
    if (!key) return r.fail(json::invalid_length(0, "map with a single key"));
    const std::string name(*key);
    HALYN_TRY(r.begin_member());
    return read_scope_member(r, name, out);
  };
  if (auto status = members(); !status) {
    (void)r.end_object(true);
    return status;
  }
  return r.end_object(false);
}

void SkillScopeCodec::write(json::Writer& w, const SkillScope& value) const {
  if (!value.domain) {
    w.string("global");
    return;
  }
  w.begin_object();
  w.plain_key("domain");
  w.string(*value.domain);
  w.end_object();
}

std::string SkillMeta::encode() const { return json::write(*this); }

std::optional<SkillMeta> SkillMeta::from_node(const MemNode& node) {
  if (node.kind != MemKind::skill && node.kind != MemKind::retired_skill) return std::nullopt;
  auto meta = json::read<SkillMeta>(node.content);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

std::string normalize(std::string_view text) {
  const std::string lower = halyn_core::to_lowercase(text);
  std::string out;
  out.reserve(lower.size());
  bool pending_space = false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < lower.size(); i += length) {
    const char32_t c = halyn_core::decode_utf8_at(lower, i, length);
    if (halyn_core::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(lower, i, length);
  }
  return out;
}

std::uint64_t skill_fingerprint(std::string_view name, std::string_view description, std::string_view code) {
  halyn_core::SipHasher13 hasher;
  for (const std::string_view text : {name, description, code}) {
    hasher.write(normalize(text));
    hasher.write_byte(0xFF);
  }
  return hasher.finish();
}

}  // namespace halyn_memgine::graph
