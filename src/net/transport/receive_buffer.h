#pragma once

#include "serialize/streams.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

/// Collects a run of bytes whose length a peer has announced, without taking its word for it: memory is never reserved
/// more than `RESERVE_AHEAD` beyond what has arrived. However long the run, no byte is moved more than once.
class ReceiveBuffer
{
public:
    static constexpr size_t RESERVE_AHEAD{256 * 1024};

    /// Drops what it holds, and awaits `size` bytes.
    void Expect(size_t size);

    /// How many are still to come.
    size_t Missing() const { return m_expected - m_received; }

    /// Moves as many as are missing from the front of `input`, and returns them.
    std::span<const std::byte> Consume(std::span<const std::byte>& input);

    /// The whole run, once nothing is missing. The buffer then awaits nothing.
    DataStream Take();

private:
    /// Gives its memory back as `ReceiveBuffer` took it: to the system when it came in pages of its own.
    struct PieceRelease {
        /// Zero for memory of the allocator.
        size_t pages_length;
        void operator()(std::byte* bytes) const;
    };
    struct Piece {
        std::unique_ptr<std::byte[], PieceRelease> bytes;
        size_t size{0};
    };

    /// Makes room for the next `count` bytes, once the last piece is full.
    void Grow(size_t count);

    size_t m_expected{0};
    size_t m_received{0};
    /// The total that the pieces have room for.
    size_t m_reserved{0};
    /// The pieces are joined as soon as the end is within reach, and the rest is written straight into the result.
    std::vector<Piece> m_pieces;
    DataStream m_whole;
};
