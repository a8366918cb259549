#pragma once

#include "serialize/serialize.h"
#include "util/uint256.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>

/// A transaction's hash, typed by whether it covers the witness so that the two kinds cannot be mixed up.
/// Identifiers order by their stored bytes, which is not the order of their text.
template <bool COVERS_WITNESS>
class transaction_identifier
{
public:
    constexpr transaction_identifier() = default;

    static constexpr transaction_identifier FromUint256(const uint256& hash) { return transaction_identifier{hash}; }
    constexpr const uint256& ToUint256() const { return m_hash; }

    static std::optional<transaction_identifier> FromHex(std::string_view hex)
    {
        if (const auto hash{uint256::FromHex(hex)}) return FromUint256(*hash);
        return std::nullopt;
    }

    std::string GetHex() const { return m_hash.GetHex(); }
    std::string ToString() const { return GetHex(); }

    bool IsNull() const { return m_hash.IsNull(); }
    void SetNull() { m_hash.SetNull(); }

    static constexpr size_t size() { return uint256::size(); }
    const unsigned char* data() const { return m_hash.data(); }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size(); }

    auto operator<=>(const transaction_identifier&) const = default;

    SERIALIZE_FIELDS(m_hash)

private:
    constexpr explicit transaction_identifier(const uint256& hash) : m_hash{hash} {}

    uint256 m_hash;
};

using Txid = transaction_identifier<false>;
using Wtxid = transaction_identifier<true>;

/// Either kind of identifier, as peers announce them. Every txid sorts before every witness hash.
class GenTxid
{
public:
    GenTxid(const Txid& txid) : m_is_wtxid{false}, m_hash{txid} {}
    GenTxid(const Wtxid& wtxid) : m_is_wtxid{true}, m_hash{Txid::FromUint256(wtxid.ToUint256())} {}

    bool IsWtxid() const { return m_is_wtxid; }
    const uint256& ToUint256() const { return m_hash.ToUint256(); }

    /// Calls `visitor` with the `Txid` or the `Wtxid` that this holds.
    decltype(auto) Visit(auto&& visitor) const
    {
        if (m_is_wtxid) return visitor(Wtxid::FromUint256(ToUint256()));
        return visitor(m_hash);
    }

    auto operator<=>(const GenTxid&) const = default;

private:
    bool m_is_wtxid;
    Txid m_hash;
};
