#pragma once

#include "platform/descriptor.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Every call here that reports a failure leaves its reason in `errno`.
namespace platform {

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

[[nodiscard]] std::optional<Pipe> CreatePipe();

/// The three standard streams of a child, or our ends of the pipes to them.
struct StandardStreams {
    Descriptor input;
    Descriptor output;
    Descriptor error;
};

using ChildId = int;

/// Starts the program `arguments[0]`, searched for in `PATH`, with no shell in between. The child gets our environment
/// and working directory, and shares with us those of its streams that `streams` leaves empty.
[[nodiscard]] std::optional<ChildId> StartChild(std::span<const std::string> arguments, const StandardStreams& streams);

/// Waits for a child to end and returns its exit code, or 128 plus the number of the signal that killed it.
std::optional<int> WaitForChild(ChildId child);

enum class ExchangeResult {
    Done,
    InputFailed,
    OutputFailed,
    ErrorOutputFailed,
};

/// Writes `input` to a child while reading its two outputs to their end, so that neither side can block the other,
/// and closes the streams. A child that stops reading its input is no failure.
[[nodiscard]] ExchangeResult ExchangeWithChild(StandardStreams streams, std::string_view input, std::string& output,
                                               std::string& error);

/// Runs `command` through `/bin/sh` and waits. The result is as for `WaitForChild`, and -1 if there was no shell.
/// Unlike `std::system`, it leaves our own handling of SIGINT alone meanwhile.
int RunShellCommand(const std::string& command);

} // namespace platform
