#pragma once

#include "platform/child_process.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace childproc {

/// A system call failed while talking to a child.
class OSError : public std::runtime_error
{
public:
    OSError(const std::string& operation, int error_number);
};

/// The program could not be started.
class CalledProcessError : public std::runtime_error
{
public:
    CalledProcessError(const std::string& message, int error_number)
        : std::runtime_error{message}, return_code{error_number}
    {}

    int return_code;
};

/// Everything that a child wrote to its standard output and its standard error.
struct Output {
    std::string output;
    std::string error;
};

/// A running program whose three standard streams are pipes to us. Use `Communicate`, then `wait`, on one thread.
class Popen
{
public:
    /// Starts `arguments[0]`, searched for in `PATH`. No shell is involved, so the arguments arrive exactly as given.
    /// Throws `CalledProcessError` or `OSError`.
    explicit Popen(const std::vector<std::string>& arguments);

    /// Closes the pipes and blocks until the child has ended.
    ~Popen();

    Popen(const Popen&) = delete;
    Popen& operator=(const Popen&) = delete;

    /// Gives the child `input` and then the end of its input, and collects its outputs to their end, at any size.
    /// A child that does not read all of its input is no error. Throws `OSError`.
    Output Communicate(std::string_view input = {});

    /// Blocks until the child has ended and returns its exit code, which is not 0 if a signal killed it.
    /// Throws `OSError`.
    int wait();

private:
    platform::StandardStreams m_streams;
    platform::ChildId m_child;
    std::optional<int> m_exit_code;
};

} // namespace childproc
