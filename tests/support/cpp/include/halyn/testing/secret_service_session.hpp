// A private desktop Secret Service for one test: a session bus of its own
// (dbus-run-session) with gnome-keyring-daemon serving an unlocked login
// collection, HOME and the XDG directories inside a ScratchDir so that no
// keyring of the machine is read or written. The session ends (its whole
// process group stopped) with the fixture.
//
// `missing()` names what is not installed (Debian packages dbus,
// gnome-keyring, libsecret-tools); tests skip with it. While the fixture
// lives, DBUS_SESSION_BUS_ADDRESS names the private bus, so every child
// started meanwhile talks to it. Not shared between threads.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "halyn/core/process.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"

namespace halyn_testing {

class SecretServiceSession {
 public:
  SecretServiceSession() : missing_(missing_programs()) {
    if (!missing_.empty()) return;
    for (const char* sub : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directory(dir_ / sub);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    auto address_file = dir_ / "address";
    std::ofstream(dir_ / "session.sh")
        << "printf 'halyn-test' | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &\n"
           "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
           "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do "
           "sleep 0.02; done\n"
           "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
           "wait\n";
    halyn_core::ChildSpec spec;
    spec.argv = {"dbus-run-session", "--", "sh", (dir_ / "session.sh").string(), address_file.string()};
    spec.environment.set = {{"HOME", (dir_ / "home").string()},
                            {"XDG_DATA_HOME", (dir_ / "data").string()},
                            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
                            {"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
    spec.environment.remove = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"};
    spec.log_file = dir_ / "session.log";
    auto child = halyn_core::ChildProcess::start(std::move(spec));
    if (!child) throw std::runtime_error("starting the session bus: " + child.error().message);
    child_.emplace(std::move(*child));
    // Generous: on a loaded machine the daemon may take seconds to claim its name.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(address_file)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the secret service did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(address_file);
    std::stringstream address;
    address << in.rdbuf();
    address_ = address.str();
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  }

  // What of the session's programs is not installed; empty when all are.
  static std::string missing_programs() {
    std::string missing;
    for (const char* program : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
      if (!on_path(program)) missing += (missing.empty() ? "" : ", ") + std::string(program);
    }
    if (missing.empty()) return missing;
    return missing + " not installed (Debian packages dbus, gnome-keyring, libsecret-tools)";
  }

  const std::string& missing() const { return missing_; }
  const std::string& address() const { return address_; }
  const ScratchDir& dir() const { return dir_; }

 private:
  static bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
      if (!d.empty() && ::access((std::filesystem::path(d) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
  }

  ScratchDir dir_;
  std::string missing_;
  std::string address_;
  // Destroyed first: the bus variable goes back before the session stops.
  std::optional<halyn_core::ChildProcess> child_;
  std::optional<ScopedEnv> bus_;
};

}  // namespace halyn_testing
