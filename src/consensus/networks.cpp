/*
 * Builds the parameters of five networks, each in the constructor of a class that fills the fields
 * of `CChainParams`. The constructors share an order: take a rule set from the helpers, adjust it,
 * lay the caller's deployment options over it, and then create the genesis block, whose reward
 * comes from those rules and whose hash is stored back in them. Addresses, ports, sizes and
 * snapshots follow. The factories at the end turn each finished object into a plain
 * `CChainParams`.
 */
#include "consensus/chain_params.h"
#include "consensus/genesis.h"
#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "util/encodings.h"

#include <algorithm>

using Consensus::VersionBitsDeployment;

namespace {
constexpr int64_t MINUTE{60};
constexpr int64_t HOUR{60 * MINUTE};
constexpr int64_t DAY{24 * HOUR};
constexpr uint32_t BLOCKS_PER_PERIOD{2016};

// Signet and regtest share this root because it covers the coinbase alone: same headline, same
// output, same reward. Their times, nonces and bits differ, but those sit in the header and only
// change the block hash. The reward is `nInitialSubsidy`, which neither sets, so both depend on
// its default in `Params`.
constexpr uint256 DEFAULT_GENESIS_MERKLE_ROOT{"70e26405568a50a73f01865d8d0261afc741ddc02c59fc8d8e546374d9fa9de1"};

/// A 1-of-2 multisignature script.
constexpr std::string_view DEFAULT_SIGNET_CHALLENGE{
    "512103ad5e0edad18cb1f0fc0d28a3d4f1f3e445640337489abb10404f2d1e086be430"
    "210359ef5021964fe22d6f8e05b2463c9540ce96883fe3b278760f048f5189f2e6c452ae"};

/// What all five networks start from: every rule in force from the first block after genesis, and merged mining too.
Consensus::Params CommonRules(uint32_t signal_period, uint32_t signal_threshold)
{
    Consensus::Params rules;
    // `nZQP16Height` and `nSegwitHeight` are not set here; `TenMinuteRules` sets them, and the
    // other networks keep the defaults of `Params`.
    rules.nZQP34Height = rules.nZQP65Height = rules.nZQP66Height = rules.nCSVHeight = 1;
    rules.fStrictMergedMiningChainId = true;
    for (VersionBitsDeployment& deployment : rules.versionBitsDeployments) {
        deployment.nTimeout = VersionBitsDeployment::NO_TIMEOUT;
        deployment.period = signal_period;
        deployment.threshold = signal_threshold;
    }
    // Taproot is active without any signalling, so its bit, period and threshold matter only once
    // options give it another start time.
    VersionBitsDeployment& taproot{rules.versionBitsDeployments[Consensus::DEPLOYMENT_TAPROOT]};
    taproot.bit = 2;
    taproot.nStartTime = VersionBitsDeployment::ALWAYS_ACTIVE;
    return rules;
}

/// The rules of main and test.
Consensus::Params TwoMinuteRules()
{
    Consensus::Params rules{CommonRules(BLOCKS_PER_PERIOD, 1815)};
    rules.nHalvingInterval = 1'000'000;
    // Multiplying first keeps the half: 15 * COIN / 2 is 7.5 coins, where 15 / 2 would be cut to
    // 7.
    rules.nInitialSubsidy = 15 * COIN / 2;
    rules.nPowTargetSpacing = 2 * MINUTE;
    // Reads the spacing set just before: 2016 * 120 is 241,920 seconds, or 2.8 days.
    rules.nPowTargetTimespan = BLOCKS_PER_PERIOD * rules.nPowTargetSpacing;
    rules.fASERT = true;
    // ASERT doubles the target for each half-life that the chain runs behind schedule and halves
    // it for each one ahead. Here that is 43,200 seconds, the time of 360 blocks.
    rules.nASERTHalfLifeSeconds = 12 * HOUR;
    rules.nMergedMiningChainId = 0x5556;
    return rules;
}

/// The rules of testnet4 and signet.
Consensus::Params TenMinuteRules(uint32_t signal_threshold)
{
    Consensus::Params rules{CommonRules(BLOCKS_PER_PERIOD, signal_threshold)};
    rules.nHalvingInterval = 210'000;
    rules.nZQP16Height = rules.nSegwitHeight = 1;
    rules.nPowTargetSpacing = 10 * MINUTE;
    // Equals 2016 blocks of 600 seconds, 1,209,600 in all, so a change to the spacing or period
    // needs one here too.
    rules.nPowTargetTimespan = 14 * DAY;
    rules.nMergedMiningChainId = 1;
    return rules;
}

CChainParams::Base58Prefixes TestPrefixes(unsigned char key_hash = 0x6f, unsigned char script_hash = 0xc4)
{
    // The order is that of `Base58Type`, which `Base58Prefix` uses as an index. Callers can vary
    // only the first two prefixes; the secret and extended key prefixes are shared.
    return {{{key_hash}, {script_hash}, {0xef}, {0x04, 0x35, 0x87, 0xcf}, {0x04, 0x35, 0x83, 0x94}}};
}

/// One seed at 192.0.2.1, an address that is reserved for documentation and so reaches no stranger.
std::vector<uint8_t> ReservedFixedSeed(uint16_t port)
{
    constexpr uint8_t IPV4_NETWORK_ID{1};
    constexpr uint8_t IPV4_LENGTH{4};
    // The port goes high byte first: 9733 is 0x2605, so the last two bytes are 0x26 and 0x05.
    return {IPV4_NETWORK_ID, IPV4_LENGTH, 192, 0, 2, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
}

class MainParams final : public CChainParams
{
public:
    explicit MainParams(const DeploymentOptions& options) : CChainParams{ChainType::MAIN}
    {
        // Must come first: assigning `consensus` later would wipe the genesis hash that
        // `SetGenesis` stores in it, and the genesis reward is read from it.
        consensus = TwoMinuteRules();
        consensus.powLimit = uint256{"00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
        consensus.nPremineHeight = 1;
        consensus.nPremineAmount = 100'000 * COIN;
        consensus.premineScript = ParseHex("002062590f93d0dd58e0d8946d362fd6d0c8de06345f4bfcc3020e49700cf575e40a");
        ApplyDeploymentOptions(consensus, options);

        // The compact bits 0x1d00ffff expand to a target of 00000000ffff followed by zeros, just
        // under `powLimit`. The recorded hash begins with 46b4, far above it, so this block passes
        // `CheckProofOfWork` by being the genesis block, not by its work.
        SetGenesis(CreateGenesisBlock("Quorvane 17/Dec/2026 QZN 980541 1362e62b443fcf2bf87879943dd0c0cd3fe1f7d4f3ab5",
                                      1797527434, 828128585, 0x1d00ffff, consensus.nInitialSubsidy),
                   uint256{"46b4c56d9f5ead35bf2517eec7822e86152e886e6e69b8e1bfa152d3f5c02a89"},
                   uint256{"563da5737cab4553b44f4a4e5a3b1a83a2373d0548b47a32d282e774476bc986"});

        // `ChainTypeFromMessageStart` returns the first network that matches, so these bytes must
        // differ from those of the other four.
        messageStart = {0xd5, 0xf3, 0xc7, 0xe9};
        defaultPort = 9733;
        fixedSeeds = ReservedFixedSeed(defaultPort);
        base58Prefixes = {{{0x44}, {0x82}, {0xc4}, {0x04, 0x88, 0xb2, 0x1e}, {0x04, 0x88, 0xad, 0xe4}}};
        bech32Hrp = "qzn";
        pruneAfterHeight = 100'000;
        assumedBlockchainSize = assumedChainStateSize = 1;
        chainTxData = {.time = 1797333001, .chain_tx_count = 1, .tx_rate = 0.01};
        // A window of 15400 headers spans about 23.7 commitments, so a header is let go only after
        // some 23 later bits have matched.
        headersSyncParams = {.commitment_period = 649, .redownload_window = 15400};
    }
};

class TestNetParams final : public CChainParams
{
public:
    explicit TestNetParams(const DeploymentOptions& options) : CChainParams{ChainType::TESTNET}
    {
        consensus = TwoMinuteRules();
        // Allows targets 4096 times those of main: the limit has 20 leading zero bits instead of
        // 32.
        consensus.powLimit = uint256{"00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
        ApplyDeploymentOptions(consensus, options);

        SetGenesis(CreateGenesisBlock("Quorvane testnet 15/Dec/2026", 1797358700, 1099728, 0x1e0fffff,
                                      consensus.nInitialSubsidy),
                   uint256{"949c6717d6d077bda0b873c2aec169b224daacce31ef399b53ce515096eb0154"},
                   uint256{"b66a81658211bda867cfe76c4b48cb223dda979d5c94d03d4de957e7c388f4c1"});

        messageStart = {0xc4, 0xe7, 0xd2, 0xf5};
        defaultPort = 19733;
        fixedSeeds = ReservedFixedSeed(defaultPort);
        base58Prefixes = TestPrefixes(0x84, 0x3a);
        bech32Hrp = "tqzn";
        pruneAfterHeight = 1000;
        assumedBlockchainSize = assumedChainStateSize = 1;
        chainTxData = {.time = 1797358700, .chain_tx_count = 1, .tx_rate = 0.01};
        headersSyncParams = {.commitment_period = 649, .redownload_window = 15400};
    }
};

class TestNet4Params final : public CChainParams
{
public:
    explicit TestNet4Params(const DeploymentOptions& options) : CChainParams{ChainType::TESTNET4}
    {
        // 1512 of 2016 blocks is 75 percent; the 1815 of main, test and signet is just over 90.
        consensus = TenMinuteRules(1512);
        consensus.powLimit = uint256{"00000000ffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
        consensus.fMinDifficultyBlocks = true;
        consensus.fEnforceZQP94 = true;
        consensus.nMinimumChainWork = uint256{"000000000000000000000000000000000000000000000e346a558455ade8eca9"};
        consensus.hashAssumeValid = uint256{"0000000021df65b91665a342e26ceb05e54826ad7d8fcd40316230058fa3b865"};
        ApplyDeploymentOptions(consensus, options);

        const CScript pay_to_zero_key{CScript{} << std::array<unsigned char, 33>{} << OP_CHECKSIG};
        // The output script has to be passed in: the overload without one would pay to OP_RETURN,
        // giving another coinbase, merkle root and hash, and `SetGenesis` would abort.
        SetGenesis(CreateGenesisBlock("03/May/2024 000000000000000000001ebd58c244970b3aa9d783bb001011fbe8ea8e98e00e",
                                      pay_to_zero_key, 1714777860, 393743547, 0x1d00ffff, consensus.nInitialSubsidy),
                   uint256{"00000000da84f2bafbbc53dee25a72ae507ff4914b867c565be350b0da8bf043"},
                   uint256{"7aa0a7ae1e223414cb807e40cd57e667b718e42aaf9306db9102fe28912b7b4e"});

        messageStart = {0xb7, 0xd1, 0xe5, 0xc3};
        defaultPort = 49733;
        base58Prefixes = TestPrefixes();
        bech32Hrp = "tq";
        pruneAfterHeight = 1000;
        assumedBlockchainSize = 31;
        assumedChainStateSize = 2;
        chainTxData = {.time = 1788932739, .chain_tx_count = 14825119, .tx_rate = 0.1148250171344748};
        headersSyncParams = {.commitment_period = 616, .redownload_window = 16199};
        assumeutxoData = {
            {
                .height = 90000,
                .hash_serialized = uint256{"784fb5e98241de66fdd429f4392155c9e7db5c017148e66e8fdbc95746f8b9b5"},
                .chain_tx_count = 11347043,
                .blockhash = uint256{"0000000002ebe8bcda020e0dd6ccfbdfac531d2f6a81457191b99fc2df2dbe3b"},
            },
            {
                .height = 120000,
                .hash_serialized = uint256{"10b05d05ad468d0971162e1b222a4aa66caca89da2bb2a93f8f37fb29c4794b0"},
                .chain_tx_count = 14141057,
                .blockhash = uint256{"000000000bd2317e51b3c5794981c35ba894ce27d3e772d5c39ecd9cbce01dc8"},
            },
            {
                .height = 150000,
                .hash_serialized = uint256{"ca068cae50679d7c947454bbe4f0e6aeec1fbe2c6c2735a08bb988623649f950"},
                .chain_tx_count = 14810011,
                .blockhash = uint256{"0000000000d9877342754dea8ec1eb24631517d38e3443c370465ee53a8b7434"},
            },
        };
    }
};

class SigNetParams final : public CChainParams
{
public:
    explicit SigNetParams(const SigNetOptions& options) : CChainParams{ChainType::SIGNET}
    {
        consensus = TenMinuteRules(1815);
        // This is exactly what the genesis bits 0x1e0377ae expand to, so the genesis target is the
        // easiest one allowed.
        consensus.powLimit = uint256{"00000377ae000000000000000000000000000000000000000000000000000000"};
        consensus.fSignetBlocks = true;
        // Tests for presence, not content: an empty challenge still counts as the caller's own.
        // Such a signet keeps the default minimum work, assumed-valid hash, sizes and transaction
        // data.
        if (options.challenge) {
            consensus.signet_challenge = *options.challenge;
            LogInfo("Signet with challenge %s", HexStr(consensus.signet_challenge));
        } else {
            DescribeDefaultSignet();
        }
        ApplyDeploymentOptions(consensus, options);

        SetGenesis(CreateGenesisBlock(1598918400, 52613770, 0x1e0377ae, consensus.nInitialSubsidy),
                   uint256{"000002883640292e3e3aca0a9189e61753d8545fd8c7eb152fb1fa469f97fec1"},
                   DEFAULT_GENESIS_MERKLE_ROOT);

        // Signets share a genesis block, so it is the challenge that keeps their nodes apart.
        const uint256 challenge_hash{(HashWriter{} << consensus.signet_challenge).GetHash()};
        // Takes the hash's first four bytes as stored, so the challenge must be settled before
        // this point. The digest covers the serialized vector, length prefix included.
        std::copy_n(challenge_hash.begin(), messageStart.size(), messageStart.begin());
        defaultPort = 39733;
        if (options.seeds) seeds = *options.seeds;
        base58Prefixes = TestPrefixes();
        bech32Hrp = "tq";
        pruneAfterHeight = 1000;
        headersSyncParams = {.commitment_period = 629, .redownload_window = 15885};
        assumeutxoData = {
            {
                .height = 160000,
                .hash_serialized = uint256{"fe0a44309b74d6b5883d246cb419c6221bcccf0b308c9b59b7d70783dbdf928a"},
                .chain_tx_count = 2289496,
                .blockhash = uint256{"0000003ca3c99aff040f2563c2ad8f8ec88bd0fd6b8f0895cfaf1ef90353a62c"},
            },
            {
                .height = 290000,
                .hash_serialized = uint256{"97267e000b4b876800167e71b9123f1529d13b14308abec2888bbd2160d14545"},
                .chain_tx_count = 28547497,
                .blockhash = uint256{"0000000577f2741bb30cd9d39d6d71b023afbeb9764f6260786a97969d5c9ac0"},
            },
            {
                .height = 320000,
                .hash_serialized = uint256{"1aaf72ecb376cc16957fbb8d5d406bfd6e3165510e2fc83879b6d14cd20b4462"},
                .chain_tx_count = 32079110,
                .blockhash = uint256{"0000000740ae66b284da84387dcfa14d7b1385b0bad482005ba4e770ea6c4b95"},
            },
        };
    }

private:
    // Sets what holds for the default signet's chain alone; for the chain of another challenge
    // this work total and block hash would mean nothing. It writes into `consensus`, so the rules
    // must be assigned before it runs.
    void DescribeDefaultSignet()
    {
        consensus.signet_challenge = ParseHex(DEFAULT_SIGNET_CHALLENGE);
        consensus.nMinimumChainWork = uint256{"00000000000000000000000000000000000000000000000000001090e9dc1520"};
        consensus.hashAssumeValid = uint256{"00000002a5e0ba0498f1e9f4591af0b66b63c654665efe65206fd0ae7bbaf923"};
        assumedBlockchainSize = 25;
        assumedChainStateSize = 5;
        chainTxData = {.time = 1788925860, .chain_tx_count = 32273793, .tx_rate = 0.3977566114505673};
    }
};

// A network for tests, with several rules left to the caller. Its snapshot counts include the
// genesis coinbase: height 110 has 111 transactions, one for each block from 0, while height 299
// has 334, which is 300 coinbases and 34 others.
class RegTestParams final : public CChainParams
{
public:
    explicit RegTestParams(const RegTestOptions& options) : CChainParams{ChainType::REGTEST}
    {
        // 108 of 144 is 75 percent. A period matches the target timespan below: 144 blocks of 600
        // seconds make one day.
        consensus = CommonRules(/*signal_period=*/144, /*signal_threshold=*/108);
        // Unlike taproot, this one has to be signalled for, from time 0 and with no timeout.
        // Options may replace the schedule, so they are applied later.
        consensus.versionBitsDeployments[Consensus::DEPLOYMENT_TESTDUMMY].nStartTime = 0;
        consensus.nHalvingInterval = 150;
        consensus.powLimit = uint256{"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
        consensus.nPowTargetSpacing = 10 * MINUTE;
        consensus.nPowTargetTimespan = DAY;
        consensus.fMinDifficultyBlocks = true;
        consensus.fNoRetargeting = true;
        consensus.fEnforceZQP94 = options.enforceZQP94;
        consensus.nPremineHeight = options.premineHeight;
        consensus.nPremineAmount = options.premineAmount;
        consensus.premineScript = options.premineScript;
        consensus.nMergedMiningChainId = 1;
        ApplyDeploymentOptions(consensus, options);

        // With 0x207fffff about half of all hashes meet the target, so a tiny nonce suffices; the
        // recorded hash begins with 0f, below 7f.
        SetGenesis(CreateGenesisBlock(1296688602, 2, 0x207fffff, consensus.nInitialSubsidy),
                   uint256{"0fdcb176b05cd4ab6111bf7d6c36a4e05afc6d9624c6a623e6b53adb2bc4ca6d"},
                   DEFAULT_GENESIS_MERKLE_ROOT);

        messageStart = {0xfa, 0xbf, 0xb5, 0xda};
        defaultPort = 18444;
        // The `.invalid` domain is reserved and never resolves, so no real host is found.
        seeds = {"regtest-seed.invalid"};
        base58Prefixes = TestPrefixes();
        bech32Hrp = "qvrt";
        pruneAfterHeight = options.fastprune ? 100 : 1000;
        defaultConsistencyChecks = true;
        mockableChain = true;
        chainTxData = {.time = 0, .chain_tx_count = 0, .tx_rate = 0.001};
        headersSyncParams = {.commitment_period = 275, .redownload_window = 7017};
        // These describe the chain that tests/e2e/harness/snapshot.py builds.
        assumeutxoData = {
            {
                .height = 110,
                .hash_serialized = uint256{"b6f73225bb6c7f971d991e5a7cdbe3d9292f530cb0949017bd7e58b9dfba8b5e"},
                .chain_tx_count = 111,
                .blockhash = uint256{"85855135e3335253ae430d56563c93a571e4b8017cac5dbfc797f8724d073ea3"},
            },
            {
                .height = 200,
                .hash_serialized = uint256{"8486ddab62830e371523597b47dc154878e62c3d40807e2e27f346f383ab357e"},
                .chain_tx_count = 201,
                .blockhash = uint256{"83fad728abca40bc767a508008f7e811a05c255271c5fe9425d16790cb69d426"},
            },
            {
                .height = 299,
                .hash_serialized = uint256{"e644fbe65167e9d93b5bbfb2a603e42a0e7392c500554744c83061b93a34ce85"},
                .chain_tx_count = 334,
                .blockhash = uint256{"2b114ce1337f371b588969338b009e761edd74b6f5e52322cc04a18bc1342d32"},
            },
        };
    }
};
} // namespace

// Each network class only fills in its base, and that is all that the factories keep.

std::unique_ptr<const CChainParams> CChainParams::Main(const DeploymentOptions& options)
{
    // Only the base part of the temporary is moved into the heap object. `CChainParams` has no
    // virtual destructor, so owning a `MainParams` through this pointer type would be undefined
    // behaviour on deletion.
    return std::make_unique<const CChainParams>(MainParams{options});
}

std::unique_ptr<const CChainParams> CChainParams::TestNet(const DeploymentOptions& options)
{
    return std::make_unique<const CChainParams>(TestNetParams{options});
}

std::unique_ptr<const CChainParams> CChainParams::TestNet4(const DeploymentOptions& options)
{
    return std::make_unique<const CChainParams>(TestNet4Params{options});
}

std::unique_ptr<const CChainParams> CChainParams::SigNet(const SigNetOptions& options)
{
    // The constructor copies the challenge and seeds, so `options` need not outlive the call.
    return std::make_unique<const CChainParams>(SigNetParams{options});
}

std::unique_ptr<const CChainParams> CChainParams::RegTest(const RegTestOptions& options)
{
    return std::make_unique<const CChainParams>(RegTestParams{options});
}
