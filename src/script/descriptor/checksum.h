#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The checksum of a payload that is written in pieces. A copy goes on from where the original stands.
class DescriptorChecksumWriter
{
public:
    /// False at a character that no descriptor may hold; the checksum is then of no text.
    [[nodiscard]] bool Write(std::string_view piece);
    /// The eight characters of the checksum of what was written.
    std::string Finish() const;

private:
    uint64_t m_state{1};
    unsigned m_groups{0};
    unsigned m_pending{0};
};

/// The eight-character checksum of all of `payload`; empty if it holds a character that no descriptor may.
std::string GetDescriptorChecksum(std::string_view payload);

/// `payload`, a `#`, and its checksum.
std::string AddDescriptorChecksum(std::string_view payload);

/// Verifies the checksum that ends `text`, if there is one. On success narrows `text` to its payload and stores the
/// payload's checksum in `out_checksum` unless that is null; on failure only sets `error`.
bool CheckDescriptorChecksum(std::string_view& text, bool require_checksum, std::string& error,
                             std::string* out_checksum = nullptr);

/// The checksum of a descriptor text that may already end in it; empty if the text fails `CheckDescriptorChecksum`.
std::string GetDescriptorTextChecksum(std::string_view descriptor);
