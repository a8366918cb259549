#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

/// The ChaCha20 block generator (RFC 8439): whole 64-byte blocks only. Wipes its key when destroyed.
class ChaCha20Aligned
{
public:
    static constexpr unsigned KEYLEN{32};
    static constexpr unsigned BLOCKLEN{64};

    /// The 12 nonce bytes, as a 32-bit and then a 64-bit little-endian number. When the block counter wraps, it carries
    /// into the first of them.
    using Nonce96 = std::pair<uint32_t, uint64_t>;

    /// Starts at nonce (0, 0), block 0. The key must hold `KEYLEN` bytes.
    explicit ChaCha20Aligned(std::span<const std::byte> key) noexcept;
    ~ChaCha20Aligned();

    /// Starts afresh, as if newly constructed.
    void SetKey(std::span<const std::byte> key) noexcept;

    void Seek(Nonce96 nonce, uint32_t block_counter) noexcept;

    /// Fills `output`, a whole number of blocks, with keystream.
    void Keystream(std::span<std::byte> output) noexcept;

    /// Encrypts or decrypts a whole number of blocks. The spans are equally long and may be the same.
    void Crypt(std::span<const std::byte> in_bytes, std::span<std::byte> out_bytes) noexcept;

private:
    /// Eight key words, the block counter and three nonce words.
    std::array<uint32_t, 12> m_state;
};

/// ChaCha20 for any lengths: consecutive calls consume one continuous keystream. Wipes its key when destroyed.
class ChaCha20
{
public:
    static constexpr unsigned KEYLEN{ChaCha20Aligned::KEYLEN};
    static constexpr unsigned BLOCKLEN{ChaCha20Aligned::BLOCKLEN};
    using Nonce96 = ChaCha20Aligned::Nonce96;

    /// Starts at nonce (0, 0), block 0. The key must hold `KEYLEN` bytes.
    explicit ChaCha20(std::span<const std::byte> key) noexcept : m_aligned{key} {}
    ~ChaCha20();

    /// Starts afresh, as if newly constructed, and wipes the keystream of the old key.
    void SetKey(std::span<const std::byte> key) noexcept;

    /// Moves to the first byte of the given block.
    void Seek(Nonce96 nonce, uint32_t block_counter) noexcept;

    void Keystream(std::span<std::byte> out) noexcept;

    /// Encrypts or decrypts. The spans are equally long and may be the same.
    void Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept;

private:
    /// Hands out up to `limit` of the unused bytes of `m_buffer`.
    std::span<const std::byte> TakeBuffered(size_t limit) noexcept;
    void RefillBuffer() noexcept;

    ChaCha20Aligned m_aligned;
    std::array<std::byte, BLOCKLEN> m_buffer{};
    uint32_t m_buffer_left{0}; ///< Unused bytes at the end of `m_buffer`.
};

/// Forward-secure ChaCha20: after every `rekey_interval` chunks it replaces its key with bytes of its own keystream,
/// so a stolen key reveals nothing about earlier intervals.
class FSChaCha20
{
public:
    static constexpr unsigned KEYLEN{ChaCha20::KEYLEN};

    FSChaCha20(std::span<const std::byte> key, uint32_t rekey_interval) noexcept
        : m_chacha20{key}, m_rekey_interval{rekey_interval}
    {}

    // A copy would repeat keystream.
    FSChaCha20(const FSChaCha20&) = delete;
    FSChaCha20& operator=(const FSChaCha20&) = delete;

    /// Encrypts or decrypts one chunk. Every call counts as a chunk, even an empty one.
    void Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept;

private:
    void Rekey() noexcept;

    ChaCha20 m_chacha20;
    const uint32_t m_rekey_interval;
    uint32_t m_chunk_counter{0};
    uint64_t m_rekey_counter{0};
};
