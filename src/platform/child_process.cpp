/*
 * Starts child processes, feeds them input, collects their output and waits for them to end. A
 * caller makes pipes with `CreatePipe`, hands the child's ends to `StartChild`, passes its own
 * ends to `ExchangeWithChild`, and then collects the exit code with `WaitForChild`. The caller
 * must close its copies of the child's ends before the exchange, or the outputs never reach their
 * end. Failures come back as empty results or an `ExchangeResult`, with the reason in `errno`.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace platform {
namespace {

/// How a child is to differ from us between its creation and the start of its program.
class SpawnOptions
{
public:
    SpawnOptions()
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnOptions()
    {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    // Both members are destroyed with the object, so a copy would destroy them a second time.
    SpawnOptions(const SpawnOptions&) = delete;
    SpawnOptions& operator=(const SpawnOptions&) = delete;

    bool Redirect(int stream, const Descriptor& to)
    {
        // An empty descriptor records no action, so the child keeps our stream. The duplicate that
        // dup2 makes lacks the close-on-exec flag, and so survives the start of the program.
        return !to.IsOpen() || Succeeded(posix_spawn_file_actions_adddup2(&m_actions, to.Get(), stream));
    }

    /// We ignore SIGPIPE, and a child would inherit that.
    void RestoreDefaultSignals()
    {
        sigset_t signals;
        sigemptyset(&signals);
        // The still empty set becomes the child's signal mask, so nothing that we block stays
        // blocked there. Only then is SIGPIPE added, for the other use of the set.
        posix_spawnattr_setsigmask(&m_attributes, &signals);
        sigaddset(&signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&m_attributes, &signals);
        // Without these flags the two sets above would be ignored.
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    std::optional<ChildId> Spawn(char* const* argv) const
    {
        pid_t child{};
        if (!Succeeded(posix_spawnp(&child, argv[0], &m_actions, &m_attributes, argv, environ))) return std::nullopt;
        return child;
    }

private:
    static bool Succeeded(int error_number)
    {
        // The posix_spawn family returns its error number and does not promise to set `errno`,
        // where our callers look for it.
        errno = error_number;
        return error_number == 0;
    }

    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

/// Appends what has arrived. At the end of the stream, or on a failure, closes it; false on a failure.
bool ReadAvailable(Descriptor& stream, std::string& received)
{
    constexpr std::size_t CHUNK_SIZE{8192};
    std::array<char, CHUNK_SIZE> chunk;
    // One chunk per call: 20000 waiting bytes take at least three, and the caller's `poll` reports
    // the rest again.
    const ssize_t count{RetryIfInterrupted([&] { return read(stream.Get(), chunk.data(), chunk.size()); })};
    if (count > 0) {
        received.append(chunk.data(), static_cast<std::size_t>(count));
    } else {
        stream.Close();
    }
    return count >= 0;
}

/// Writes as much of `input` as the pipe takes now, and drops the rest if the reader has gone. False on a failure.
bool WriteAvailable(const Descriptor& stream, std::string_view& input)
{
    const ssize_t count{RetryIfInterrupted([&] { return write(stream.Get(), input.data(), input.size()); })};
    if (count >= 0) {
        input.remove_prefix(static_cast<std::size_t>(count));
        return true;
    }
    // Emptying the input makes the caller close the stream. EPIPE arrives here only because
    // SIGPIPE is ignored; otherwise the signal would end us. On EAGAIN the input stays as it is,
    // for the next round.
    if (errno == EPIPE) input = {};
    return errno == EPIPE || errno == EAGAIN;
}

} // namespace

std::optional<Pipe> CreatePipe()
{
    std::array<int, 2> ends;
    // With close-on-exec, a child inherits no stray end. A child holding the write end of its own
    // input would never see that input end.
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{.read_end = Descriptor{ends[0]}, .write_end = Descriptor{ends[1]}};
}

std::optional<ChildId> StartChild(std::span<const std::string> arguments, const StandardStreams& streams)
{
    if (arguments.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which must outlive the call to `Spawn`.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnOptions options;
    options.RestoreDefaultSignals();
    const bool redirected{options.Redirect(STDIN_FILENO, streams.input) &&
                          options.Redirect(STDOUT_FILENO, streams.output) &&
                          options.Redirect(STDERR_FILENO, streams.error)};
    return redirected ? options.Spawn(argv.data()) : std::nullopt;
}

std::optional<int> WaitForChild(ChildId child)
{
    constexpr int KILLED_BY_SIGNAL{128};
    int status{0};
    if (RetryIfInterrupted([&] { return waitpid(child, &status, 0); }) != child) return std::nullopt;
    // With no options `waitpid` reports only a child that has ended, so one that did not exit was
    // killed. SIGKILL, number 9, gives 137, as does a program that exits with 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : KILLED_BY_SIGNAL + WTERMSIG(status);
}

ExchangeResult ExchangeWithChild(StandardStreams streams, std::string_view input, std::string& output,
                                 std::string& error)
{
    using enum ExchangeResult;
    // A blocking write of a large input would wait for the child to read, while the child may be
    // waiting for us to empty its full output.
    if (!input.empty() && fcntl(streams.input.Get(), F_SETFL, O_NONBLOCK) != 0) return InputFailed;

    while (true) {
        // Closing our end tells the child that its input is complete; one that reads to the end
        // would otherwise wait forever.
        if (input.empty()) streams.input.Close();
        if (!streams.input.IsOpen() && !streams.output.IsOpen() && !streams.error.IsOpen()) return Done;

        // A closed stream has a negative number, which `poll` skips.
        std::array events{pollfd{streams.input.Get(), POLLOUT, 0}, pollfd{streams.output.Get(), POLLIN, 0},
                          pollfd{streams.error.Get(), POLLIN, 0}};
        if (RetryIfInterrupted([&] { return poll(events.data(), events.size(), /*timeout=*/-1); }) < 0)
            return OutputFailed;

        const auto& [input_event, output_event, error_event]{events};
        // Any event counts, not just the one asked for: a hang-up or an error also has to reach
        // the read or write that reveals it.
        if (input_event.revents != 0 && !WriteAvailable(streams.input, input)) return InputFailed;
        if (output_event.revents != 0 && !ReadAvailable(streams.output, output)) return OutputFailed;
        if (error_event.revents != 0 && !ReadAvailable(streams.error, error)) return ErrorOutputFailed;
    }
}

int RunShellCommand(const std::string& command)
{
    constexpr int NOT_RUN{-1};
    const std::array<std::string, 3> arguments{"/bin/sh", "-c", command};
    const std::optional<ChildId> shell{StartChild(arguments, {})};
    return shell ? WaitForChild(*shell).value_or(NOT_RUN) : NOT_RUN;
}

} // namespace platform
