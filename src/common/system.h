#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

/// Prepares the process; every `main` calls it first. New files become private to the user, and a broken pipe no
/// longer kills the process. The locale stays "C" whatever the environment names, so a bad one cannot stop a program.
void SetupEnvironment();

/// Whether sockets can be used. Linux needs no preparation for them, so here they always can.
[[nodiscard]] bool SetupNetworking();

/// The number of hardware threads; 0 if unknown.
int GetNumCores();

/// The size of physical memory in bytes, as it was at the first call.
std::optional<size_t> GetTotalRAM();

/// The time since the process started, unaffected by changes to the wall clock.
std::chrono::steady_clock::duration GetUptime();

/// Runs `command` through the shell and waits for it, logging a warning if it fails. An empty command does nothing.
/// The caller must have made any outside text in it safe for the shell.
void runCommand(const std::string& command);
