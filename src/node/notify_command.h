#pragma once

#include <string>

namespace node {

/// Runs one of the user's notification commands through the shell, on a thread that nobody waits for. An empty
/// command does nothing.
void RunCommandInBackground(std::string command);

} // namespace node
