#include "halyn/multi/patterns/pattern_outputs.hpp"

#include <utility>

#include <fmt/format.h>

#include "halyn/core/text.hpp"
#include "joined_tasks.hpp"

namespace halyn_multi::patterns {

bool is_cancelled(const PatternCancel& cancel) { return cancel && cancel->is_cancelled(); }

bool is_usable(const AgentOutput& output) { return !output.error && !output.answer.empty(); }

std::string answer_line(const AgentOutput& output, std::size_t limit) {
  return fmt::format("- {}: {}", output.name, halyn_core::utf8_prefix(output.answer, limit));
}

void append_answer_line(std::string& lines, const AgentOutput& output, std::size_t limit) {
  if (!lines.empty()) lines += '\n';
  lines += answer_line(output, limit);
}

AgentOutput error_output(std::string name, std::string error, double duration_ms) {
  AgentOutput output;
  output.name = std::move(name);
  output.duration_ms = duration_ms;
  output.error = std::move(error);
  return output;
}

AgentOutput join_error_output(std::string name, std::string_view reason) {
  return error_output(std::move(name), fmt::format(fmt::runtime(kJoinError), reason));
}

AgentOutput cancelled_output(std::string name) { return join_error_output(std::move(name), kTaskCancelled); }

}  // namespace halyn_multi::patterns

namespace halyn_multi::patterns::detail {

std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace halyn_multi::patterns::detail
