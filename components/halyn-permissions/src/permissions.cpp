#include "halyn/permissions/permissions.hpp"

#include <filesystem>
#include <string>

#include "halyn/core/env.hpp"
#include "halyn/core/path_probe.hpp"
#include "halyn/permissions/platform.hpp"

namespace halyn_permissions {

namespace {

constexpr std::array<Domain, 10> kDomains = {
    Domain::browser,        Domain::contacts,   Domain::calendar, Domain::mail,       Domain::accessibility,
    Domain::screen_capture, Domain::automation, Domain::camera,   Domain::microphone, Domain::health_read,
};

constexpr std::string_view kDomainNames[] = {
    "browser",        "contacts",   "calendar", "mail",       "accessibility",
    "screen_capture", "automation", "camera",   "microphone", "health_read",
};

constexpr std::string_view kStatusNames[] = {
    "granted",        "denied",           "not_determined",    "restricted",
    "not_applicable", "restart_required", "signature_changed",
};

constexpr std::string_view kApplicationBrowsers[] = {
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Chromium.app/Contents/MacOS/Chromium",
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
    "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
};

constexpr std::string_view kPathBrowsers[] = {"google-chrome", "chromium", "chromium-browser"};

bool has_metadata(const std::filesystem::path& path) {
  return halyn_core::metadata_readable(halyn_core::default_file_system(), path);
}

PermissionStatus browser_status() {
  for (std::string_view path : kApplicationBrowsers) {
    if (has_metadata(std::filesystem::path(path))) return PermissionStatus::granted;
  }
  auto search = halyn_core::env_text("PATH");
  if (!search) return PermissionStatus::denied;
  std::string_view rest = *search;
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    for (std::string_view name : kPathBrowsers) {
      if (has_metadata(std::filesystem::path(entry) / name)) return PermissionStatus::granted;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return PermissionStatus::denied;
}

PermissionStatus automation_status(const Context& context) {
  if (!context.target_bundle_id || context.target_bundle_id->empty()) return PermissionStatus::not_determined;
  switch (platform::automation_permission(*context.target_bundle_id)) {
    case platform::kNoErr: return PermissionStatus::granted;
    case platform::kEventNotPermitted: return PermissionStatus::denied;
    default: return PermissionStatus::not_determined;
  }
}

struct Texts {
  std::string_view message;
  std::string_view remediation;  // empty: none
};

// The explanation of a domain that is denied, not determined or restricted.
Texts domain_texts(Domain domain) {
  switch (domain) {
    case Domain::browser:
      return {"Browser automation depends on a Chrome/Chromium binary being installed and launchable.",
              "Install Google Chrome (or any Chromium build) and ensure it is in /Applications or on PATH."};
    case Domain::contacts:
      return {"macOS Contacts permission is required.",
              "System Settings → Privacy & Security → Contacts → enable access for the calling binary."};
    case Domain::calendar:
      return {"macOS Calendar permission is required.",
              "System Settings → Privacy & Security → Calendar → enable access."};
    case Domain::mail: return {"Not applicable on macOS.", ""};
    case Domain::accessibility:
      return {"macOS Accessibility permission is required to synthesize input or read AX trees of other processes.",
              "System Settings → Privacy & Security → Accessibility → enable access."};
    case Domain::screen_capture:
      return {"macOS Screen Recording permission is required to capture pixels. Heads up: after granting, the host "
              "process must relaunch before ScreenCaptureKit actually returns non-black frames.",
              "System Settings → Privacy & Security → Screen Recording → enable access, then quit and relaunch the "
              "app."};
    case Domain::automation:
      return {"macOS Automation permission is per (caller, target app) pair. Supply the target bundle ID via "
              "Context::with_target when preflighting; otherwise you cannot tell whether your caller is authorized "
              "for the specific app it is about to control, and users will loop on prompts across multiple targets.",
              "System Settings → Privacy & Security → Automation → enable the specific target apps. A fresh target "
              "triggers a new prompt; the user must approve each."};
    case Domain::camera:
      return {"macOS Camera permission is required.", "System Settings → Privacy & Security → Camera → enable access."};
    case Domain::microphone:
      return {"macOS Microphone permission is required.",
              "System Settings → Privacy & Security → Microphone → enable access."};
    case Domain::health_read:
      return {"macOS HealthKit read access requires the app to request per-data-type authorization (sleep, workouts, "
              "HRV, etc.) and ship the com.apple.developer.healthkit entitlement in signed builds.",
              "From your app, call the HealthKit authorization API for each data type you need; the user chooses "
              "which to grant. Watch for partial grants — TCC doesn't block individual types, but reads return "
              "empty for the declined ones."};
  }
  return {"", ""};
}

Texts status_texts(Domain domain, PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted: return {"Granted.", ""};
    case PermissionStatus::not_applicable: return {"Not applicable on macOS.", ""};
    case PermissionStatus::restart_required:
      return {"Access was granted, but the running process must be relaunched before the capability takes effect. "
              "macOS ScreenCaptureKit in particular will return black frames until the host process restarts.",
              "Quit and relaunch the app holding this HalynRuntime."};
    case PermissionStatus::signature_changed:
      return {"The binary signature changed since this permission was granted. macOS TCC treats the new signature "
              "as a different app but does not reset the grant to NotDetermined, so a plain request() will not "
              "reprompt the user.",
              "Clear the stale grant with tccutil (e.g. `tccutil reset Accessibility com.your.bundle.id`) or toggle "
              "the entry in System Settings → Privacy & Security, then retry."};
    case PermissionStatus::denied:
    case PermissionStatus::not_determined:
    case PermissionStatus::restricted: return domain_texts(domain);
  }
  return {"", ""};
}

}  // namespace

std::string_view domain_name(Domain domain) { return kDomainNames[static_cast<std::size_t>(domain)]; }

std::string_view status_name(PermissionStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

std::optional<Domain> domain_from_name(std::string_view name) {
  for (Domain domain : kDomains) {
    if (domain_name(domain) == name) return domain;
  }
  return std::nullopt;
}

const std::array<Domain, 10>& domains() { return kDomains; }

PermissionResult<PermissionStatus> status_with(Domain domain, const Context& context) {
  switch (domain) {
    case Domain::browser: return browser_status();
    case Domain::mail: return PermissionStatus::not_applicable;
    case Domain::accessibility:
      return platform::accessibility_trusted() ? PermissionStatus::granted : PermissionStatus::not_determined;
    case Domain::screen_capture:
      return platform::screen_capture_preflighted() ? PermissionStatus::granted : PermissionStatus::not_determined;
    case Domain::automation: return automation_status(context);
    case Domain::contacts:
    case Domain::calendar:
    case Domain::camera:
    case Domain::microphone:
    case Domain::health_read: return PermissionStatus::not_determined;
  }
  return PermissionStatus::not_determined;
}

PermissionExplanation explanation(Domain domain, PermissionStatus status) {
  const Texts texts = status_texts(domain, status);
  PermissionExplanation out{.domain = domain, .status = status, .message = std::string(texts.message)};
  if (!texts.remediation.empty()) out.remediation = std::string(texts.remediation);
  return out;
}

PermissionResult<PermissionExplanation> explain_with(Domain domain, const Context& context) {
  HALYN_ASSIGN_OR_RETURN(PermissionStatus status, status_with(domain, context));
  return explanation(domain, status);
}

}  // namespace halyn_permissions
