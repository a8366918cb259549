#include "util/random.h"

#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "logging/log.h"
#include "platform/entropy.h"
#include "support/cleanse.h"
#include "support/secure_allocator.h"
#include "util/random_environment.h"
#include "util/sync.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

/// Half of a SHA-512 digest: the size of the state, and of the largest request.
constexpr std::size_t SEED_SIZE{CSHA512::OUTPUT_SIZE / 2};

constexpr auto STARTUP_STRENGTHENING{100ms};
constexpr auto PERIODIC_STRENGTHENING{10ms};

enum class RNGLevel {
    FAST,
    SLOW,
    PERIODIC,
};

/// Whether a request may be answered from the deterministic stream, when there is one.
enum class Source {
    REAL,
    DETERMINISTIC_IF_SET,
};

/// Seed material on the stack, wiped when it goes out of scope.
template <std::size_t SIZE>
struct Scratch : std::array<unsigned char, SIZE> {
    ~Scratch() { memory_cleanse(this->data(), SIZE); }
};

void WipeAndReset(CSHA512& hasher)
{
    memory_cleanse(&hasher, sizeof(hasher));
    hasher.Reset();
}

/// The secret state of the process-wide generator. Its two mutexes are never held together.
class RNGState
{
public:
    const platform::HardwareGenerators m_hardware{platform::DetectHardwareGenerators()};

    /// Hashes the state together with what `hasher` holds: half of the digest is the next state, and the other half
    /// fills `out`. Returns whether `out` may be used, which it may not before the first strong seed.
    bool MixAndExtract(std::span<unsigned char> out, CSHA512& hasher, bool strong_seed, Source source)
        LOCKS_EXCLUDED(m_state_mutex)
    {
        assert(out.size() <= SEED_SIZE);
        Scratch<CSHA512::OUTPUT_SIZE> digest;
        std::array<unsigned char, sizeof(uint64_t)> counter;

        LOCK(m_state_mutex);
        m_strongly_seeded |= strong_seed;
        WriteLE64(counter.data(), m_counter++);
        hasher.Write(m_state.data(), m_state.size()).Write(counter.data(), counter.size()).Finalize(digest.data());
        WipeAndReset(hasher);
        std::copy_n(digest.begin() + SEED_SIZE, SEED_SIZE, m_state.begin());

        if (source == Source::DETERMINISTIC_IF_SET && m_deterministic_stream) {
            m_deterministic_stream->Keystream(std::as_writable_bytes(out));
            return true;
        }
        std::copy_n(digest.begin(), out.size(), out.begin());
        return m_strongly_seeded;
    }

    void MakeDeterministic(const uint256& seed) LOCKS_EXCLUDED(m_state_mutex)
    {
        LOCK(m_state_mutex);
        m_deterministic_stream.emplace(std::as_bytes(std::span{seed.data(), seed.size()}));
    }

    void AddEvent(uint32_t value) LOCKS_EXCLUDED(m_events_mutex)
    {
        LOCK(m_events_mutex);
        MixValue(m_events, value);
        MixValue(m_events, static_cast<uint32_t>(platform::ReadTimestampCounter()));
    }

    /// Writes the digest of all events so far, which also opens the next digest.
    void MixEvents(CSHA512& hasher) LOCKS_EXCLUDED(m_events_mutex)
    {
        Scratch<CSHA256::OUTPUT_SIZE> digest;
        LOCK(m_events_mutex);
        m_events.Finalize(digest.data());
        m_events.Reset().Write(digest.data(), digest.size());
        hasher.Write(digest.data(), digest.size());
    }

private:
    Mutex m_state_mutex;
    std::array<unsigned char, SEED_SIZE> m_state GUARDED_BY(m_state_mutex){};
    uint64_t m_counter GUARDED_BY(m_state_mutex){0};
    bool m_strongly_seeded GUARDED_BY(m_state_mutex){false};
    std::optional<ChaCha20> m_deterministic_stream GUARDED_BY(m_state_mutex);

    Mutex m_events_mutex;
    CSHA256 m_events GUARDED_BY(m_events_mutex);
};

RNGState& GetRNGState()
{
    static const secure_unique_ptr<RNGState> state{make_secure_unique<RNGState>()};
    return *state;
}

[[noreturn]] void RandFailure()
{
    LogError("Failed to read randomness, aborting\n");
    std::abort();
}

void ReadSystemEntropyOrAbort(std::span<unsigned char> bytes)
{
    if (!platform::ReadSystemEntropy(bytes)) RandFailure();
}

/// 0 if the instruction keeps failing: it is one source among several.
uint64_t ReadRdRand()
{
    constexpr int ATTEMPTS{10};
    for (int attempt{0}; attempt < ATTEMPTS; ++attempt) {
        if (const std::optional<uint64_t> value{platform::TryRdRand()}) return *value;
    }
    return 0;
}

/// RDRAND stretches its entropy, so it takes many values to be sure that the processor has reseeded in between.
uint64_t ReadReseededRdRand()
{
    constexpr int VALUES{1024};
    uint64_t combined{0};
    for (int i{0}; i < VALUES; ++i)
        combined ^= ReadRdRand();
    return combined;
}

void SeedTimestamp(CSHA512& hasher)
{
    MixValue(hasher, platform::ReadTimestampCounter());
}

void SeedHardware(CSHA512& hasher, const RNGState& rng)
{
    if (!rng.m_hardware.rdseed && !rng.m_hardware.rdrand) return;
    for (std::size_t bytes{0}; bytes < SEED_SIZE; bytes += sizeof(uint64_t)) {
        MixValue(hasher, rng.m_hardware.rdseed ? platform::WaitForRdSeed() : ReadReseededRdRand());
    }
}

void SeedFast(CSHA512& hasher, const RNGState& rng)
{
    const char on_the_stack{};
    MixValue(hasher, &on_the_stack);
    if (rng.m_hardware.rdrand) MixValue(hasher, ReadRdRand());
    SeedTimestamp(hasher);
}

void SeedSlow(CSHA512& hasher, RNGState& rng)
{
    SeedFast(hasher, rng);

    Scratch<SEED_SIZE> system_entropy;
    ReadSystemEntropyOrAbort(system_entropy);
    hasher.Write(system_entropy.data(), system_entropy.size());

    rng.MixEvents(hasher);
    SeedTimestamp(hasher);
}

/// Hashes in a chain for `duration`, so that every guess at a weak seed costs as much, and gathers timing jitter.
void SeedStrengthen(CSHA512& hasher, RNGState& rng, std::chrono::steady_clock::duration duration)
{
    constexpr int HASHES_PER_TIMESTAMP{1000};

    Scratch<SEED_SIZE> seed;
    CSHA512 chain{hasher};
    rng.MixAndExtract(seed, chain, /*strong_seed=*/false, Source::REAL);
    chain.Write(seed.data(), seed.size());

    Scratch<CSHA512::OUTPUT_SIZE> link;
    const auto stop{std::chrono::steady_clock::now() + duration};
    do {
        for (int i{0}; i < HASHES_PER_TIMESTAMP; ++i) {
            chain.Finalize(link.data());
            chain.Reset().Write(link.data(), link.size());
        }
        SeedTimestamp(hasher);
    } while (std::chrono::steady_clock::now() < stop);

    chain.Finalize(link.data());
    hasher.Write(link.data(), link.size());
    WipeAndReset(chain);
}

void SeedPeriodic(CSHA512& hasher, RNGState& rng)
{
    SeedFast(hasher, rng);
    SeedTimestamp(hasher);
    rng.MixEvents(hasher);

    const uint64_t bytes_before{hasher.BytesWritten()};
    AddDynamicEnvironmentEntropy(hasher);
    LogDebug(QZLog::RAND, "Feeding %i bytes of dynamic environment data into RNG\n",
             hasher.BytesWritten() - bytes_before);

    SeedStrengthen(hasher, rng, PERIODIC_STRENGTHENING);
}

void SeedStartup(CSHA512& hasher, RNGState& rng)
{
    SeedHardware(hasher, rng);
    SeedSlow(hasher, rng);

    const uint64_t bytes_before{hasher.BytesWritten()};
    AddDynamicEnvironmentEntropy(hasher);
    AddStaticEnvironmentEntropy(hasher);
    LogDebug(QZLog::RAND, "Feeding %i bytes of environment data into RNG\n", hasher.BytesWritten() - bytes_before);

    SeedStrengthen(hasher, rng, STARTUP_STRENGTHENING);
}

void SeedAndExtract(std::span<unsigned char> out, RNGLevel level, Source source)
{
    RNGState& rng{GetRNGState()};
    CSHA512 hasher;
    switch (level) {
    case RNGLevel::FAST: SeedFast(hasher, rng); break;
    case RNGLevel::SLOW: SeedSlow(hasher, rng); break;
    case RNGLevel::PERIODIC: SeedPeriodic(hasher, rng); break;
    }
    if (rng.MixAndExtract(out, hasher, /*strong_seed=*/false, source)) return;

    SeedStartup(hasher, rng);
    rng.MixAndExtract(out, hasher, /*strong_seed=*/true, source);
}

void ReportHardwareRand()
{
    const platform::HardwareGenerators& hardware{GetRNGState().m_hardware};
    if (hardware.rdseed) LogInfo("Using RdSeed as an additional entropy source");
    if (hardware.rdrand) LogInfo("Using RdRand as an additional entropy source");
}

/// Catches a system call that reports success without filling the whole buffer.
bool SystemEntropyReachesEveryByte()
{
    constexpr int MAX_ROUNDS{1024};
    std::bitset<SEED_SIZE> reached;
    for (int round{0}; round < MAX_ROUNDS && !reached.all(); ++round) {
        std::array<unsigned char, SEED_SIZE> bytes{};
        ReadSystemEntropyOrAbort(bytes);
        for (std::size_t i{0}; i < bytes.size(); ++i) {
            if (bytes[i] != 0) reached.set(i);
        }
    }
    return reached.all();
}

} // namespace

void GetRandomBytes(std::span<unsigned char> bytes)
{
    SeedAndExtract(bytes, RNGLevel::FAST, Source::DETERMINISTIC_IF_SET);
}

void GetStrongRandomBytes(std::span<unsigned char> bytes)
{
    SeedAndExtract(bytes, RNGLevel::SLOW, Source::REAL);
}

void AddPeriodicEntropy()
{
    SeedAndExtract({}, RNGLevel::PERIODIC, Source::REAL);
}

void AddRandomEvent(uint32_t event_value)
{
    GetRNGState().AddEvent(event_value);
}

void MakeRandomnessDeterministic(const uint256& seed)
{
    GetRNGState().MakeDeterministic(seed);
}

void InitRandomness()
{
    SeedAndExtract({}, RNGLevel::FAST, Source::REAL);
    ReportHardwareRand();
}

bool RandomSanityCheck()
{
    const uint64_t start{platform::ReadTimestampCounter()};
    if (!SystemEntropyReachesEveryByte()) return false;

    std::this_thread::sleep_for(1ms);
    const uint64_t stop{platform::ReadTimestampCounter()};
    if (stop == start) return false;

    CSHA512 hasher;
    MixValue(hasher, start);
    MixValue(hasher, stop);
    GetRNGState().MixAndExtract({}, hasher, /*strong_seed=*/false, Source::REAL);
    return true;
}
