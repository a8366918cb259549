#include "mempool/persist.h"

#include "logging/log.h"
#include "mempool/accept.h"
#include "mempool/mempool.h"
#include "serialize/file_streams.h"
#include "util/error_text.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/signal_interrupt.h"
#include "util/time.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"

#include <cerrno>
#include <map>
#include <set>
#include <stdexcept>

namespace node {
namespace {

// These numbers are stored in the files, so changing one would make existing files unreadable or
// misread.
constexpr uint64_t VERSION_PLAIN{1};
constexpr uint64_t VERSION_OBFUSCATED{2};

// A copy of what goes into the file, so that the slow writing can be done without the pool's lock.
struct PoolContents {
    std::vector<MempoolEntryInfo> entries;
    /// Only those of transactions outside the pool.
    std::map<Txid, CAmount> deltas;
    std::set<Txid> unbroadcast;
};

PoolContents CopyContents(const CTxMemPool& pool)
{
    // One lock spans the three reads, so that they describe the same moment. `infoAll` locks the
    // same mutex again, so it has to remain recursive.
    LOCK(pool.cs);
    PoolContents contents{.entries = pool.infoAll(), .deltas = {}, .unbroadcast = pool.GetUnbroadcastSet()};
    for (const PrioritisationInfo& info : pool.GetPrioritisedTransactions()) {
        // The delta of a transaction in the pool is written with its entry. Listed here as well,
        // it would be applied twice on loading.
        if (!info.in_mempool) contents.deltas.emplace(info.txid, info.delta);
    }
    return contents;
}

void WriteHeader(AutoFile& file, uint64_t version)
{
    file << version;
    if (version == VERSION_PLAIN) return;
    Obfuscation::Key key;
    FastRandomContext{}.FillBytes(key);
    const Obfuscation obfuscation{key};
    file << obfuscation;
    // Set after the version and the key are written, because a reader needs both in the clear
    // before it can undo the rest.
    file.SetObfuscation(obfuscation);
}

/// False for a version that we do not know.
bool ReadHeader(AutoFile& file)
{
    uint64_t version{0};
    file >> version;
    // The plain version has no key, so reading goes straight on to the contents.
    if (version != VERSION_OBFUSCATED) return version == VERSION_PLAIN;
    Obfuscation obfuscation;
    file >> obfuscation;
    file.SetObfuscation(obfuscation);
    return true;
}

void WriteContents(AutoFile& file, const PoolContents& contents)
{
    BufferedWriter writer{file};
    // The layout is a 64-bit count, then for each entry the transaction with its witness, its time
    // in seconds and its fee delta, and at the end the map of deltas and the unbroadcast set. The
    // casts fix the widths that `Import` reads back.
    writer << uint64_t{contents.entries.size()};
    LogInfo("Writing %u mempool transactions to file...\n", contents.entries.size());
    for (const MempoolEntryInfo& entry : contents.entries)
        writer << WITH_WITNESS(*entry.tx) << int64_t{entry.time.count()} << entry.fee_delta;
    writer << contents.deltas;
    LogInfo("Writing %d unbroadcast transactions to file.\n", contents.unbroadcast.size());
    writer << contents.unbroadcast;
    // What is still buffered must reach the file before `DumpMempool` commits and closes it.
    writer.flush();
}

/// One reading of a file, from behind its header. A damaged file makes it throw.
class Import
{
public:
    // Keeps references to its arguments, which must outlive it. The reader continues from where
    // `ReadHeader` left the file.
    Import(AutoFile& file, CTxMemPool& pool, Chainstate& chainstate, const ImportMempoolOptions& options)
        : m_reader{file}, m_pool{pool}, m_chainstate{chainstate}, m_options{options}
    {}

    /// False when interrupted.
    bool Run()
    {
        uint64_t count{0};
        // Nothing is allocated from this number. If it exceeds what the file holds, reading past
        // the end throws.
        m_reader >> count;
        LogInfo("Loading %u mempool transactions from file...\n", count);
        for (uint64_t tried{0}; tried < count; ++tried) {
            LogProgress(tried, count);
            ReadTransaction();
            // Transactions accepted so far stay in the pool, but the separate deltas and the
            // unbroadcast set are then not read.
            if (m_chainstate.m_chainman.m_interrupt.IsSet()) return false;
        }
        ReadFeeDeltas();
        ReadUnbroadcastSet();
        LogInfo("Imported mempool transactions from file: %i succeeded, %i failed, %i expired, %i already there, "
                "%i waiting for initial broadcast\n",
                m_succeeded, m_failed, m_expired, m_already_there, m_unbroadcast);
        return true;
    }

private:
    void LogProgress(uint64_t tried, uint64_t count)
    {
        // The caller's loop guarantees that `count` is not zero. A line appears when a new tenth
        // is reached: of 200 transactions, 20 tried gives 10% and logs, while 21 gives 10% again
        // and does not.
        const auto percentage{static_cast<int>(100.0 * static_cast<double>(tried) / static_cast<double>(count))};
        if (percentage / 10 <= m_logged_tenths) return;
        m_logged_tenths = percentage / 10;
        LogInfo("Progress loading mempool transactions from file: %d%% (tried %u, %u remaining)\n", percentage, tried,
                count - tried);
    }

    void ReadTransaction()
    {
        CTransactionRef tx;
        int64_t time{0};
        CAmount fee_delta{0};
        // The whole record is read before anything is decided, so that an early return leaves the
        // stream at the next record.
        m_reader >> WITH_WITNESS(tx) >> time >> fee_delta;
        // Replaced before the expiry test, which then treats the transaction as newly arrived.
        if (m_options.use_current_time) time = m_now;

        // The delta comes first, as the transaction may depend on it to be accepted.
        if (fee_delta != 0 && m_options.apply_fee_delta_priority)
            m_pool.PrioritiseTransaction(tx->GetHash(), fee_delta);
        // A time equal to the cutoff counts as expired. A delta applied above is not taken back.
        if (std::chrono::seconds{time} <= ExpiryCutoff(m_pool.m_opts, m_now)) {
            ++m_expired;
            return;
        }

        // Taken anew for each transaction and not for the whole import, so other threads can get
        // the lock in between.
        LOCK(cs_main);
        const auto result{AcceptToMemoryPool(m_chainstate, tx, time, /*bypass_limits=*/false, /*test_accept=*/false)};
        if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
            // Being refused is no failure if the pool has the transaction already, for instance
            // because it arrived by another way during the import.
            ++m_succeeded;
        } else if (m_pool.exists(tx->GetHash())) {
            ++m_already_there;
        } else {
            ++m_failed;
        }
    }

    void ReadFeeDeltas()
    {
        std::map<Txid, CAmount> deltas;
        // Read even when the deltas are not wanted, because the unbroadcast set comes after them
        // in the stream.
        m_reader >> deltas;
        if (!m_options.apply_fee_delta_priority) return;
        for (const auto& [txid, delta] : deltas)
            m_pool.PrioritiseTransaction(txid, delta);
    }

    void ReadUnbroadcastSet()
    {
        std::set<Txid> txids;
        m_reader >> txids;
        if (!m_options.apply_unbroadcast_set) return;
        // Counts the txids in the file, including those whose transactions were not accepted.
        m_unbroadcast = txids.size();
        for (const Txid& txid : txids)
            m_pool.AddUnbroadcastTx(txid);
    }

    BufferedReader m_reader;
    CTxMemPool& m_pool;
    Chainstate& m_chainstate;
    const ImportMempoolOptions& m_options;
    // Fixed once, so that a long import measures its transactions against the same moment.
    const int64_t m_now{GetTimeSeconds()};

    int m_logged_tenths{0};
    size_t m_succeeded{0};
    size_t m_failed{0};
    size_t m_expired{0};
    size_t m_already_there{0};
    size_t m_unbroadcast{0};
};

} // namespace

bool DumpMempool(const CTxMemPool& pool, const fs::path& path, const fsbridge::FopenFn& open_file, bool skip_commit)
{
    const auto start{SteadyClock::now()};
    // Dumps to the same path share one temporary name, so two at a time would write over each
    // other. `start` is taken before this lock, and waiting for it therefore counts as copying
    // time in the log.
    static Mutex dump_mutex;
    LOCK(dump_mutex);
    const PoolContents contents{CopyContents(pool)};
    const auto copied{SteadyClock::now()};

    const fs::path new_path{fs::path{path} += ".new"};
    // Declared first, so that the file is closed before a failed dump removes it.
    TemporaryFile temporary{new_path, path};
    AutoFile file{open_file(new_path, "wb")};
    if (file.IsNull()) return false;

    try {
        WriteHeader(file, pool.m_opts.write_v1_file ? VERSION_PLAIN : VERSION_OBFUSCATED);
        WriteContents(file, contents);
        // Commit, close and replace must keep this order, so that the old file gives way just to
        // one that was written completely. `skip_commit` gives up the wait for the disk.
        if (!skip_commit && !file.Commit()) throw std::runtime_error{"Commit failed"};
        // Closed by hand because an error at this point must still stop the replacement. `errno`
        // is read at once, before another call can change it.
        if (file.close() != 0) {
            const std::string reason{SystemErrorString(errno)};
            throw std::runtime_error{strprintf("Error closing %s: %s", PathToUtf8String(new_path), reason)};
        }
        if (!temporary.Replace()) throw std::runtime_error{"Rename failed"};
        LogInfo("Dumped mempool: %.3fs to copy, %.3fs to dump, %d bytes dumped to file\n",
                Ticks<SecondsDouble>(copied - start), Ticks<SecondsDouble>(SteadyClock::now() - copied),
                fs::file_size(path));
        return true;
    } catch (const std::exception& error) {
        LogInfo("Failed to dump mempool: %s. Continuing anyway.\n", error.what());
        return false;
    }
}

// An error does not mean that the pool is unchanged: whatever was imported before the interruption
// or the damage remains.
util::Result<void> LoadMempool(CTxMemPool& pool, const fs::path& path, Chainstate& active_chainstate,
                               const ImportMempoolOptions& options)
{
    if (path.empty()) return util::Error{Untranslated("no mempool file was named")};
    const std::string name{QuotePath(PathToUtf8String(path))};
    AutoFile file{options.open_file(path, "rb")};
    if (file.IsNull()) {
        const std::string reason{SystemErrorString(errno)};
        LogInfo("Failed to open mempool file %s: %s. Continuing anyway.\n", name, reason);
        return util::Error{Untranslated(strprintf("cannot open %s: %s", name, reason))};
    }
    try {
        if (!ReadHeader(file)) {
            LogInfo("Mempool file %s is of a version that this node does not read. Continuing anyway.\n", name);
            return util::Error{
                Untranslated(strprintf("%s is not a mempool file of a version that this node reads", name))};
        }
        // False stands for an interruption alone, as damage arrives as an exception below.
        if (!Import{file, pool, active_chainstate, options}.Run()) {
            return util::Error{Untranslated(strprintf("the import of %s was interrupted by the shutdown", name))};
        }
        return {};
    } catch (const std::exception& error) {
        LogInfo("Failed to deserialize mempool data on file %s: %s. Continuing anyway.\n", name, error.what());
        return util::Error{Untranslated(strprintf("%s is damaged: %s", name, error.what()))};
    }
}

} // namespace node
