#pragma once

#include "consensus/deployments.h"
#include "consensus/message_start.h"
#include "consensus/params.h"
#include "primitives/block.h"
#include "util/amount.h"
#include "util/chain_type.h"
#include "util/uint256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// A UTXO snapshot that may be loaded without first validating the chain up to it.
struct AssumeutxoData {
    int height;
    /// The hash of the serialized UTXO set.
    uint256 hash_serialized;
    /// The transactions in the chain up to and including the block.
    uint64_t chain_tx_count;
    uint256 blockhash;
};

/// A past count of transactions, from which the progress of a sync is estimated.
struct ChainTxData {
    int64_t time{0};
    uint64_t chain_tx_count{0};
    /// Transactions a second since `time`.
    double tx_rate{0};
};

struct HeadersSyncParams {
    /// One bit is committed to for this many headers.
    size_t commitment_period{0};
    /// How many headers are held back during the second download.
    size_t redownload_window{0};
};

/// Everything that tells one network from another. It never changes once built, so any thread may read it.
class CChainParams
{
public:
    enum Base58Type {
        PUBKEY_ADDRESS,
        SCRIPT_ADDRESS,
        SECRET_KEY,
        EXT_PUBLIC_KEY,
        EXT_SECRET_KEY,
        MAX_BASE58_TYPES,
    };
    using Base58Prefixes = std::array<std::vector<unsigned char>, MAX_BASE58_TYPES>;

    using DeploymentOptions = ::DeploymentOptions;

    struct RegTestOptions : DeploymentOptions {
        bool fastprune{false};
        bool enforceZQP94{false};
        int premineHeight{0};
        CAmount premineAmount{0};
        std::vector<uint8_t> premineScript;
    };

    struct SigNetOptions : DeploymentOptions {
        /// Giving one makes a signet of one's own.
        std::optional<std::vector<uint8_t>> challenge;
        std::optional<std::vector<std::string>> seeds;
    };

    static std::unique_ptr<const CChainParams> Main(const DeploymentOptions& options = {});
    static std::unique_ptr<const CChainParams> TestNet(const DeploymentOptions& options = {});
    static std::unique_ptr<const CChainParams> TestNet4(const DeploymentOptions& options = {});
    static std::unique_ptr<const CChainParams> SigNet(const SigNetOptions& options);
    static std::unique_ptr<const CChainParams> RegTest(const RegTestOptions& options);

    const Consensus::Params& GetConsensus() const { return consensus; }
    const MessageStartChars& MessageStart() const { return messageStart; }
    uint16_t GetDefaultPort() const { return defaultPort; }
    /// Nothing is pruned until the chain is higher than this.
    uint64_t PruneAfterHeight() const { return pruneAfterHeight; }
    /// Estimates in gigabytes, for advice on disk space.
    uint64_t AssumedBlockchainSize() const { return assumedBlockchainSize; }
    uint64_t AssumedChainStateSize() const { return assumedChainStateSize; }
    const std::vector<std::string>& DNSSeeds() const { return seeds; }
    /// Entries of a network ID, a length-prefixed address and a big-endian port, one after another.
    const std::vector<uint8_t>& FixedSeeds() const { return fixedSeeds; }
    const std::vector<unsigned char>& Base58Prefix(Base58Type type) const { return base58Prefixes[type]; }
    const std::string& Bech32Hrp() const { return bech32Hrp; }
    ChainType GetChainType() const { return chainType; }
    std::string GetChainTypeString() const { return ChainTypeName(chainType); }
    bool IsTestChain() const { return chainType != ChainType::MAIN; }
    bool MineBlocksOnDemand() const { return consensus.fNoRetargeting; }
    const CBlock& GenesisBlock() const { return genesis; }
    bool DefaultConsistencyChecks() const { return defaultConsistencyChecks; }
    bool AllowsMockTime() const { return mockableChain; }
    const ChainTxData& TxData() const { return chainTxData; }
    const HeadersSyncParams& HeadersSync() const { return headersSyncParams; }

    std::optional<AssumeutxoData> AssumeutxoForHeight(int height) const;
    std::optional<AssumeutxoData> AssumeutxoForBlockhash(const uint256& blockhash) const;
    std::vector<int> ListSnapshotHeights() const;

protected:
    explicit CChainParams(ChainType type) : chainType{type} {}

    /// Installs the genesis block, and aborts unless it has the recorded hash and merkle root.
    void SetGenesis(CBlock block, const uint256& recorded_hash, const uint256& recorded_merkle_root);

    Consensus::Params consensus;
    MessageStartChars messageStart{};
    uint16_t defaultPort{0};
    uint64_t pruneAfterHeight{0};
    uint64_t assumedBlockchainSize{0};
    uint64_t assumedChainStateSize{0};
    std::vector<std::string> seeds;
    Base58Prefixes base58Prefixes;
    std::string bech32Hrp;
    ChainType chainType;
    CBlock genesis;
    std::vector<uint8_t> fixedSeeds;
    bool defaultConsistencyChecks{false};
    bool mockableChain{false};
    std::vector<AssumeutxoData> assumeutxoData;
    ChainTxData chainTxData;
    HeadersSyncParams headersSyncParams;
};

/// The network that this process runs on. Asking before one is selected aborts.
const CChainParams& Params();

/// Makes `params` what `Params` returns. It takes no lock: call it before other threads start.
void InstallChainParams(std::unique_ptr<const CChainParams> params);

/// The network whose messages start with `bytes`; a signet with its own challenge is not found. Slow.
std::optional<ChainType> ChainTypeFromMessageStart(const MessageStartChars& bytes);
