/*
 * Judges a package by its transactions alone and computes a hash that identifies it.
 * `CheckPackageForm` runs the general checks in a fixed order and reports the first that fails,
 * while the child-with-parents tests stand apart from it. Much of the work is done on sets of
 * txids, which `TxidsOf` builds and `SpendsAnyOf` compares with a transaction's inputs.
 */
#include "mempool/packages.h"

#include "consensus/weight.h"
#include "crypto/sha256.h"
#include "primitives/hashers.h"
#include "util/check.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_set>

namespace {

using TxidSet = std::unordered_set<Txid, SaltedTxidHasher>;

// Equal txids collapse into one, so a set smaller than its source reveals a duplicate.
// Transactions that differ just in their witness count as equal here.
TxidSet TxidsOf(std::span<const CTransactionRef> txs)
{
    TxidSet txids;
    for (const CTransactionRef& tx : txs)
        txids.insert(tx->GetHash());
    return txids;
}

bool SpendsAnyOf(const CTransaction& tx, const TxidSet& txids)
{
    return std::ranges::any_of(tx.vin, [&](const CTxIn& input) { return txids.contains(input.prevout.hash); });
}

// The package must not be empty, or the subtraction would wrap around. Both callers make sure of
// two members first.
std::span<const CTransactionRef> AllButLast(const Package& package)
{
    return std::span{package}.first(package.size() - 1);
}

int64_t PackageWeight(const Package& package)
{
    int64_t weight{0};
    for (const CTransactionRef& tx : package)
        weight += GetTransactionWeight(*tx);
    return weight;
}

/// `later_txids` starts as those of the whole package.
bool IsTopologicallySorted(const Package& package, TxidSet later_txids)
{
    for (const CTransactionRef& tx : package) {
        // The transaction's own txid is still in the set, so spending itself is caught too. If A
        // spends B, the order [A, B] fails at A, while in [B, A] the txid of B has been erased
        // before A is tested.
        if (SpendsAnyOf(*tx, later_txids)) return false;
        later_txids.erase(tx->GetHash());
    }
    return true;
}

} // namespace

bool CheckPackageForm(const Package& package, PackageValidationState& state)
{
    const auto reject{
        [&](const char* reason) { return state.Invalid(PackageValidationResult::PACKAGE_POLICY, reason); }};

    if (package.size() > MAX_PACKAGE_COUNT) return reject("package-too-many-transactions");
    if (package.size() > 1 && PackageWeight(package) > MAX_PACKAGE_WEIGHT) return reject("package-too-large");
    // One set serves two checks. It is moved into the second, which uses it up, so it must not be
    // read afterwards.
    TxidSet txids{TxidsOf(package)};
    // Comes before the conflict check, which would otherwise report a repeated transaction as
    // spending the same outputs twice.
    if (txids.size() < package.size()) return reject("package-contains-duplicates");
    if (!IsTopologicallySorted(package, std::move(txids))) return reject("package-not-sorted");
    if (!IsConflictFreePackage(package)) return reject("conflict-in-package");
    return true;
}

bool IsTopologicallySorted(const Package& package)
{
    return IsTopologicallySorted(package, TxidsOf(package));
}

bool IsConflictFreePackage(const Package& package)
{
    std::unordered_set<COutPoint, SaltedOutpointHasher> spent;
    const auto already_spent{[&](const CTxIn& input) { return spent.contains(input.prevout); }};
    for (const CTransactionRef& tx : package) {
        // A transaction without inputs has nothing to clash with, so the search alone would let it
        // through.
        if (tx->vin.empty() || std::ranges::any_of(tx->vin, already_spent)) return false;
        // Added only now: an input repeated within one transaction is for the consensus checks to report.
        for (const CTxIn& input : tx->vin)
            spent.insert(input.prevout);
    }
    return true;
}

bool IsChildWithParents(const Package& package)
{
    Assert(std::ranges::count(package, nullptr) == 0);
    if (package.size() < 2) return false;

    // The last member strikes out each parent it spends, and a txid left over is a member it does
    // not spend. For [P, Q, C] where C spends P alone, Q remains and the answer is false. Inputs
    // from outside the package change nothing.
    TxidSet unspent_members{TxidsOf(AllButLast(package))};
    for (const CTxIn& input : package.back()->vin)
        unspent_members.erase(input.prevout.hash);
    return unspent_members.empty();
}

bool IsChildWithParentsTree(const Package& package)
{
    if (!IsChildWithParents(package)) return false;
    // In [A, B, C], where C spends A and B but B also spends A, the test above passes and this one
    // refuses.
    const TxidSet parents{TxidsOf(AllButLast(package))};
    return std::ranges::none_of(AllButLast(package),
                                [&](const CTransactionRef& parent) { return SpendsAnyOf(*parent, parents); });
}

uint256 ComputePackageHash(const Package& package)
{
    std::vector<Wtxid> wtxids;
    for (const CTransactionRef& tx : package)
        wtxids.push_back(tx->GetWitnessHash());
    // In the order of their text, which begins at the last byte.
    std::ranges::sort(wtxids, [](const Wtxid& a, const Wtxid& b) {
        // Reading backwards makes the last byte the most significant. A hash ending in 01 sorts
        // before one ending in 02, whatever their first bytes are.
        return std::lexicographical_compare(std::reverse_iterator{a.end()}, std::reverse_iterator{a.begin()},
                                            std::reverse_iterator{b.end()}, std::reverse_iterator{b.begin()});
    });

    CSHA256 hasher;
    // The bytes go in as stored, first to last, although the sorting reads them from the other
    // end.
    for (const Wtxid& wtxid : wtxids)
        hasher.Write(wtxid.data(), wtxid.size());
    uint256 hash;
    hasher.Finalize(hash.data());
    return hash;
}
