#include "halyn/automation/shortcuts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/file_system.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/scratch_directory.hpp"
#include "tool_run.hpp"

namespace halyn_automation::shortcuts {

namespace {

// Names drawn before a run gives up on finding one not taken.
constexpr int kInputNameTries = 8;

// Creates the input file new and owner-only under a fresh name: O_EXCL with
// O_NOFOLLOW means neither an existing file nor a link planted at the name
// is ever opened, so the text lands only in a file this call made.
AutomationResult<std::filesystem::path> write_input_file(const std::string& text, const SuffixSource& suffix) {
  auto& fs = halyn_core::default_file_system();
  const std::filesystem::path directory = halyn_core::temporary_directory();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (int attempt = 0; attempt < kInputNameTries; ++attempt) {
    std::filesystem::path path =
        directory / fmt::format("halyn-shortcut-input-{}", static_cast<std::uint32_t>(pid + suffix()));
    auto file = fs.open(halyn_core::kWorkingDirectory, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    if (!file) {
      if (file.error().os_code == EEXIST) continue;
      return std::unexpected(AutomationError::from_fs_error(file.error()));
    }
    if (auto wrote = fs.write(file->get(), text); !wrote) {
      return std::unexpected(AutomationError::from_fs_error(wrote.error()));
    }
    return path;
  }
  return std::unexpected(AutomationError::from_os_error(EEXIST));
}

}  // namespace

std::uint32_t rand_suffix() {
  const auto since = halyn_core::system_clock_source().now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                    1'000'000'000);
}

halyn_core::ProcessSpec command(std::vector<std::string> arguments) {
  return detail::tool_spec(detail::Tool::shortcuts, std::move(arguments));
}

boost::asio::awaitable<AutomationResult<AutomationOutput>> run_capture(halyn_core::ProcessSpec command) {
  if (is_sandboxed()) co_return halyn_core::fail(AutomationErrc::unsupported, kShortcutsSandboxText);
  command.input = std::monostate{};
  std::string timeout_text =
      command.timeout ? "shortcuts run timed out after " + halyn_core::duration_text(*command.timeout) : "";
  co_return co_await detail::run_tool(detail::Tool::shortcuts, std::move(command), std::move(timeout_text));
}

boost::asio::awaitable<AutomationResult<AutomationOutput>> run(std::string name_or_id,
                                                               std::optional<std::string> input,
                                                               std::optional<std::string> output_type,
                                                               std::optional<std::chrono::nanoseconds> timeout,
                                                               SuffixSource suffix) {
  if (name_or_id.empty()) co_return halyn_core::fail(AutomationErrc::invalid_input, kEmptyShortcutText);
  std::optional<std::filesystem::path> input_file;
  if (input) {
    HALYN_CO_ASSIGN_OR_RETURN(input_file, (co_await halyn_core::run_blocking(
                                              [&text = *input, &suffix] { return write_input_file(text, suffix); })));
  }
  std::vector<std::string> arguments{"run", std::move(name_or_id)};
  if (input_file) {
    arguments.emplace_back("--input-path");
    arguments.push_back(input_file->string());
  }
  arguments.emplace_back("--output-path");
  arguments.emplace_back("-");
  if (output_type) {
    arguments.emplace_back("--output-type");
    arguments.push_back(std::move(*output_type));
  }
  auto spec = command(std::move(arguments));
  spec.timeout = timeout;
  auto outcome = co_await run_capture(std::move(spec));
  // The child has been reaped (the layer stops a timed-out group first), so
  // nothing reads the file any more.
  if (input_file) {
    co_await halyn_core::run_blocking([&path = *input_file] {
      (void)halyn_core::default_file_system().remove(halyn_core::kWorkingDirectory, path);
    });
  }
  co_return outcome;
}

}  // namespace halyn_automation::shortcuts
