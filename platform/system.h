// What the app needs from the running system at start and stop: its own location, the user's web
// browser and the console's interrupt key.
#pragma once

#include <filesystem>
#include <string>

namespace kelvane {

// The absolute path of the running executable as the system reports it (symbolic links not yet
// resolved). Throws std::runtime_error when the system cannot say.
std::filesystem::path current_executable_path();

// Asks the system to open `url` in the default web browser (xdg-open on Linux, open on macOS,
// the shell's "open" verb on Windows), without waiting. False when that could not be started.
bool open_in_browser(const std::string& url);

// From now on the console's interrupt (Ctrl+C) no longer ends the process; it only makes
// interrupted() true.
void catch_interrupt();
bool interrupted();

}  // namespace kelvane
