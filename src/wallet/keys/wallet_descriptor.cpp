/*
 * Turns descriptor text into a record with its range bookkeeping, and makes the identifier and the
 * stored text from the parsed descriptor on demand. Text comes either from a stored record or from
 * the template built for an output type; both ways parse it and end in the constructor, which
 * settles the range. The identifier then decides whether one record may take over the bookkeeping
 * of another.
 */
#include "wallet/keys/wallet_descriptor.h"

#include "consensus/chain_params.h"
#include "crypto/sha256.h"
#include "keys/ext_key.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "util/time.h"

#include <ios>
#include <utility>

namespace wallet {

WalletDescriptor::WalletDescriptor(std::shared_ptr<Descriptor> descriptor_in, int64_t creation_time_in,
                                   int32_t range_start_in, int32_t range_end_in, int32_t next_index_in)
    : descriptor{std::move(descriptor_in)},
      creation_time{creation_time_in},
      range_start{range_start_in},
      next_index{next_index_in},
      m_range_end{range_end_in}
{
    // A null descriptor is allowed here and keeps the range as given.
    if (descriptor && !descriptor->IsRange()) {
        range_start = 0;
        m_range_end = 1;
    }
}

void WalletDescriptor::SetEnd(int32_t end)
{
    if (!descriptor->IsRange()) CheckNonFatal(end == 1);
    m_range_end = end;
}

const uint256& WalletDescriptor::GetID() const
{
    if (!m_id_computed) {
        m_id_computed = true;
        m_id.SetNull();
        const std::string text{descriptor->ToStringWithHMarkers()};
        CSHA256{}.Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finalize(m_id.begin());
    }
    return m_id;
}

void WalletDescriptor::UpdateFrom(const WalletDescriptor& other)
{
    // Equal identifiers mean the same public text but for the hardened markers, so the other's
    // range and cached keys fit this descriptor too.
    if (&other == this || GetID() != other.GetID()) return;
    range_start = other.range_start;
    next_index = other.next_index;
    m_range_end = other.m_range_end;
    creation_time = other.creation_time;
    cache = other.cache;
}

const std::string& WalletDescriptor::StoredText() const
{
    // The text is made anew when the descriptor was replaced; the held pointer keeps the old one from being
    // mistaken for a new one at the same address.
    if (m_text_of != descriptor) {
        m_text = descriptor->ToString(/*compatible=*/false);
        m_text_of = descriptor;
    }
    return m_text;
}

// The result starts with an empty cache and no computed identifier, so reading a record over an
// existing object drops both.
WalletDescriptor WalletDescriptor::FromStored(const std::string& text, int64_t creation_time, int32_t range_start,
                                              int32_t range_end, int32_t next_index)
{
    FlatSigningProvider discarded_keys;
    std::string error;
    auto parsed{Parse(text, discarded_keys, error, /*require_checksum=*/true)};
    if (parsed.empty()) throw std::ios_base::failure("Invalid descriptor: " + error);
    // A text with a step such as <0;1> parses into two descriptors, while a record has room for
    // one range and one next index.
    if (parsed.size() > 1) throw std::ios_base::failure("Can't load a multipath descriptor from databases");
    return WalletDescriptor{std::move(parsed.front()), creation_time, range_start, range_end, next_index};
}

WalletDescriptor GenerateWalletDescriptor(const CExtPubKey& master_xpub, OutputType type, bool internal)
{
    const int64_t creation_time{GetTimeSeconds()};
    const std::string xpub{EncodeExtPubKey(master_xpub)};

    std::string prefix;
    std::string suffix{"/*)"};
    switch (type) {
    case OutputType::LEGACY: prefix = "pkh(" + xpub + "/44h"; break;
    case OutputType::P2SH_SEGWIT:
        prefix = "sh(wpkh(" + xpub + "/49h";
        suffix += ")";
        break;
    case OutputType::BECH32: prefix = "wpkh(" + xpub + "/84h"; break;
    case OutputType::BECH32M: prefix = "tr(" + xpub + "/86h"; break;
    case OutputType::UNKNOWN: Assert(false);
    }
    // A value outside the enumeration matches no case and leaves the prefix empty, which stops
    // here.
    Assert(!prefix.empty());

    prefix += Params().GetChainType() == ChainType::MAIN ? "/0h" : "/1h";
    const std::string text{prefix + "/0h" + (internal ? "/1" : "/0") + suffix};

    FlatSigningProvider discarded_keys;
    std::string error;
    // The text was put together above without a checksum, so none is asked for.
    auto parsed{Parse(text, discarded_keys, error, /*require_checksum=*/false)};
    return WalletDescriptor{std::move(parsed.at(0)), creation_time, /*range_start=*/0, /*range_end=*/0,
                            /*next_index=*/0};
}

} // namespace wallet
