#pragma once

namespace platform {

bool StdinTerminal();
bool StdoutTerminal();

/// Keeps a terminal on standard input from showing what is typed. Echo returns when the guard dies, and also when a
/// signal ends the process first. Only one may exist at a time.
class StdinEchoGuard
{
public:
    StdinEchoGuard();
    ~StdinEchoGuard();
    StdinEchoGuard(const StdinEchoGuard&) = delete;
    StdinEchoGuard& operator=(const StdinEchoGuard&) = delete;
};

} // namespace platform
