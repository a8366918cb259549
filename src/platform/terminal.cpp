#include "platform/terminal.h"

#include <array>
#include <csignal>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::array FATAL_SIGNALS{SIGHUP, SIGINT, SIGQUIT, SIGTERM};
std::array<struct sigaction, FATAL_SIGNALS.size()> g_previous_actions;

/// Safe in a signal handler.
bool SetStdinEcho(bool enable)
{
    termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
    mode.c_lflag = enable ? mode.c_lflag | ECHO : mode.c_lflag & ~ECHO;
    return tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

void RestoreEchoAndDie(int signal)
{
    SetStdinEcho(true);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void SetStdinEchoOrWarn(bool enable)
{
    if (!SetStdinEcho(enable)) std::perror("Cannot switch the terminal's echo");
}

} // namespace

bool StdinTerminal()
{
    return isatty(STDIN_FILENO);
}

bool StdoutTerminal()
{
    return isatty(STDOUT_FILENO);
}

StdinEchoGuard::StdinEchoGuard()
{
    if (!StdinTerminal()) return;
    for (size_t i{0}; i < FATAL_SIGNALS.size(); ++i) {
        sigaction(FATAL_SIGNALS[i], nullptr, &g_previous_actions[i]);
        if (g_previous_actions[i].sa_handler == SIG_DFL) std::signal(FATAL_SIGNALS[i], RestoreEchoAndDie);
    }
    SetStdinEchoOrWarn(false);
}

StdinEchoGuard::~StdinEchoGuard()
{
    if (!StdinTerminal()) return;
    SetStdinEchoOrWarn(true);
    for (size_t i{0}; i < FATAL_SIGNALS.size(); ++i) {
        sigaction(FATAL_SIGNALS[i], &g_previous_actions[i], nullptr);
    }
}

} // namespace platform
