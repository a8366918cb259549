#pragma once

#include <cerrno>
#include <utility>

namespace platform {

/// Owns a file descriptor and closes it.
class Descriptor
{
public:
    Descriptor() = default;
    /// Takes over `number`; a negative one, as a failed call returns it, gives an empty descriptor.
    explicit Descriptor(int number) : m_number{number} {}
    Descriptor(Descriptor&& other) noexcept : m_number{std::exchange(other.m_number, NONE)} {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor() { Close(); }

    bool IsOpen() const { return m_number >= 0; }
    int Get() const { return m_number; }

    /// Leaves `errno` as it was.
    void Close() noexcept;
    /// Gives the descriptor up to the caller, who closes it, and leaves this one empty.
    [[nodiscard]] int Release() noexcept { return std::exchange(m_number, NONE); }

private:
    static constexpr int NONE{-1};
    int m_number{NONE};
};

/// Repeats a system call for as long as signals interrupt it, and returns its last result.
template <typename Call>
auto RetryIfInterrupted(Call call)
{
    auto result{call()};
    while (result == -1 && errno == EINTR)
        result = call();
    return result;
}

} // namespace platform
