#include "interfaces/chain.h"
#include "keys/key_io.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "wallet/address_book.h"
#include "wallet/db/load.h"
#include "wallet/db/walletdb.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <exception>
#include <ios>
#include <map>
#include <set>
#include <stdexcept>

namespace wallet {
namespace {

/// Every stored witness form of `txid`, by the witness hash of its content.
std::map<Wtxid, CTransactionRef> ReadVariants(DatabaseBatch& batch, const Txid& txid)
{
    DataStream prefix;
    prefix << DBKeys::WTXVARIANT << txid;
    const auto cursor{batch.GetNewPrefixCursor({prefix.data(), prefix.size()})};
    if (!cursor) {
        throw std::runtime_error{strprintf("Error getting database cursor for '%s' records", DBKeys::WTXVARIANT)};
    }
    std::map<Wtxid, CTransactionRef> variants;
    DataStream key;
    DataStream value;
    while (true) {
        key.clear();
        value.clear();
        const DatabaseCursor::Status status{cursor->Next(key, value)};
        if (status == DatabaseCursor::Status::DONE) break;
        if (status == DatabaseCursor::Status::FAIL) {
            throw std::runtime_error{strprintf("Error reading '%s' record", DBKeys::WTXVARIANT)};
        }
        CMutableTransaction decoded;
        value >> WITH_WITNESS(decoded);
        CTransactionRef tx{MakeTransactionRef(std::move(decoded))};
        if (tx->GetHash() != txid) throw std::runtime_error{"Corrupted witness variant, tx hash differs"};
        // The key's witness hash is not trusted: the content decides.
        const Wtxid wtxid{tx->GetWitnessHash()};
        if (!variants.emplace(wtxid, std::move(tx)).second) throw std::runtime_error{"Duplicate witness variant"};
    }
    return variants;
}

DBErrors LoadTxRecord(DatabaseBatch& batch, CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)
{
    AssertLockHeld(pwallet->cs_wallet);
    DBErrors result{DBErrors::LOADED};
    try {
        Txid txid;
        key >> txid;
        CWalletTx wtx{value, ReadVariants(batch, txid)};
        if (wtx.GetHash() != txid) result = DBErrors::NEEDS_RESCAN;
        // The chain's view replaces the stored state as the record is taken in; the repairs still read this part of it.
        // Only a descriptor wallet's file holds a coinbase that a load kept for its payment: one that an old wallet's
        // file holds in no block is one that its writer left there when the coinbase's block was disconnected.
        if (pwallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) && wtx.IsCoinBase() && wtx.state<TxStateInactive>() &&
            !wtx.isAbandoned()) {
            pwallet->m_coinbases_stored_in_no_block.insert(txid);
        }
        if (!pwallet->LoadToWallet(std::move(wtx))) {
            error = "Error: Corrupt transaction found. This can be fixed by removing transactions from wallet and "
                    "rescanning.";
            return DBErrors::CORRUPTED;
        }
    } catch (const std::exception& e) {
        error = strprintf("Error: Corrupt tx record found: %s", e.what());
        return DBErrors::CORRUPTED;
    }
    return result;
}

DBErrors LoadLockedUTXORecord(CWallet* pwallet, DataStream& key, DataStream& /*value*/, std::string& /*error*/)
{
    AssertLockHeld(pwallet->cs_wallet);
    Txid txid;
    uint32_t index;
    key >> txid >> index;
    pwallet->LoadLockedCoin(COutPoint{txid, index}, /*persistent=*/true);
    return DBErrors::LOADED;
}

DBErrors LoadAbandonedConflictRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& error)
{
    AssertLockHeld(pwallet->cs_wallet);
    try {
        Txid txid;
        uint256 block_hash;
        key >> txid;
        value >> block_hash;
        // A record of another length is damaged, and so may be the hash that it begins with.
        if (!key.empty() || !value.empty()) {
            throw std::ios_base::failure{
                strprintf("%u bytes more than a txid and a block hash", key.size() + value.size())};
        }
        pwallet->m_stored_abandoned_conflicts.insert_or_assign(txid, block_hash);
    } catch (const std::exception& e) {
        // Without it the payment reads as given up alone, as an earlier version reads it, until a scan finds its
        // block again.
        error = strprintf("Error reading a '%s' record: %s", DBKeys::TXCONFLICT, e.what());
        return DBErrors::NONCRITICAL_LOSS;
    }
    return DBErrors::LOADED;
}

DBErrors LoadOrderPosNextRecord(CWallet* pwallet, DataStream& /*key*/, DataStream& value, std::string& error)
{
    AssertLockHeld(pwallet->cs_wallet);
    try {
        int64_t next;
        value >> next;
        pwallet->m_order_pos_next = next;
    } catch (const std::exception& e) {
        error = e.what();
        return DBErrors::NONCRITICAL_LOSS;
    }
    return DBErrors::LOADED;
}

/// The entry of the address that begins the key. An address that does not decode files its record under the empty
/// destination.
AddressBookEntry& EntryOf(CWallet* pwallet, DataStream& key, std::string& address)
{
    AssertLockHeld(pwallet->cs_wallet);
    key >> address;
    return pwallet->m_address_book[DecodeDestination(address)];
}

DBErrors LoadNameRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& /*error*/)
{
    std::string address;
    AddressBookEntry& entry{EntryOf(pwallet, key, address)};
    std::string label;
    value >> label;
    entry.SetLabel(std::move(label));
    return DBErrors::LOADED;
}

DBErrors LoadPurposeRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& /*error*/)
{
    std::string address;
    AddressBookEntry& entry{EntryOf(pwallet, key, address)};
    std::string text;
    value >> text;
    entry.purpose = PurposeFromString(text);
    if (!entry.purpose) {
        pwallet->WalletLogPrintf("Warning: nonstandard purpose string '%s' for address '%s'\n", text, address);
    }
    return DBErrors::LOADED;
}

DBErrors LoadAddressDataRecord(CWallet* pwallet, DataStream& key, DataStream& value, std::string& /*error*/)
{
    AssertLockHeld(pwallet->cs_wallet);
    std::string address;
    std::string sub_key;
    key >> address >> sub_key;
    std::string data;
    value >> data;
    const CTxDestination destination{DecodeDestination(address)};
    if (sub_key == "used") {
        pwallet->LoadAddressPreviouslySpent(destination);
    } else if (sub_key.starts_with("rr")) {
        pwallet->LoadAddressReceiveRequest(destination, sub_key.substr(2), data);
    }
    return DBErrors::LOADED;
}

/// NEEDS_RESCAN when a record names a block that the chain has no entry for though it has the one the wallet last
/// reached: every block that a record can name lies at or below that one, so the record's block hash is damaged, and
/// the wallet must find the transaction's place again before it answers for its balance. A chain behind the wallet,
/// as after a node lost its last blocks or while it downloads them again, is still to bring those blocks, and places
/// their transactions as they come. A pruned node that was reindexed took from its peers only the chain that it
/// follows, and has forgotten a branch that it left before: records of that branch name blocks that it lacks, under a
/// best block that it has, as damaged ones do, and a rescan over the pruned blocks cannot be made. Either kind is in a
/// block of the node's chain where the chain holds an unspent coin of its transaction, in the block of that coin: the
/// attach scans from the lowest such block, and the others are transactions in no block, as they read. A record that
/// the chain may hold below the blocks that the attach scans, with no unspent coin of it to tell where, as a spent
/// payment whose inputs the chain spends and whose parents are not known to be in no block, or one whose coin a record
/// of the chain spends, cannot be placed so: it is taken for damaged. One that a scanned block holds is placed there,
/// and one whose coin a transaction there spends in its stead is in no block of the chain.
DBErrors CheckBlocksOfRecords(CWallet* pwallet)
{
    AssertLockHeld(pwallet->cs_wallet);
    if (pwallet->m_txs_in_unknown_blocks.empty()) return DBErrors::LOADED;
    CBlockLocator locator;
    if (!WalletBatch{pwallet->GetDatabase()}.ReadBestBlock(locator) || locator.IsNull() ||
        !pwallet->chain().findBlock(locator.vHave.front())) {
        return DBErrors::LOADED;
    }
    if (pwallet->chain().havePruned()) {
        // The attach scans the node's chain from where the wallet's parts from it.
        int parting{0};
        if (const std::optional<int> tip{pwallet->chain().getHeight()}) {
            pwallet->chain().findCommonAncestor(locator.vHave.front(), pwallet->chain().getBlockHash(*tip),
                                                interfaces::FoundBlock{}.height(parting));
        }
        const std::set<Txid> hidden{pwallet->RecordsInNoBlockMayBeInChain(pwallet->chain(), parting)};
        const auto damaged{std::ranges::find_if(pwallet->m_txs_in_unknown_blocks,
                                                [&](const auto& record) { return hidden.contains(record.first); })};
        if (damaged == pwallet->m_txs_in_unknown_blocks.end()) {
            pwallet->m_records_of_branches_left = true;
            return DBErrors::LOADED;
        }
        pwallet->WalletLogPrintf("The transaction %s names block %s, which the chain does not have though it has the "
                                 "wallet's last block %s, and the chain may hold the transaction with no unspent coin "
                                 "of it to tell where: the wallet is rescanned to find its place.\n",
                                 damaged->first.ToString(), damaged->second.ToString(),
                                 locator.vHave.front().ToString());
        return DBErrors::NEEDS_RESCAN;
    }
    // A reindex or a crash that made the node forget blocks leaves such records by the hundred, and the rescan is the
    // repair that they call for: one line tells it.
    const auto& [txid, block]{*pwallet->m_txs_in_unknown_blocks.begin()};
    const size_t others{pwallet->m_txs_in_unknown_blocks.size() - 1};
    pwallet->WalletLogPrintf("The transaction %s names block %s, %swhich the chain does not have though it has the "
                             "wallet's last block %s: the wallet is rescanned to find %s again.\n",
                             txid.ToString(), block.ToString(),
                             others ? strprintf("and %u other transactions name blocks ", others) : "",
                             locator.vHave.front().ToString(), others ? "their places" : "the transaction's place");
    return DBErrors::NEEDS_RESCAN;
}

} // namespace

DBErrors LoadTxRecords(CWallet* pwallet, DatabaseBatch& batch)
{
    const RecordLoader load_tx{[&](CWallet* wallet, DataStream& key, DataStream& value, std::string& error) {
        return LoadTxRecord(batch, wallet, key, value, error);
    }};
    DBErrors result{LoadRecords(pwallet, batch, DBKeys::TX, load_tx).result};
    result = std::max(result, CheckBlocksOfRecords(pwallet));
    result = std::max(result, LoadRecords(pwallet, batch, DBKeys::TXCONFLICT, LoadAbandonedConflictRecord).result);
    result = std::max(result, LoadRecords(pwallet, batch, DBKeys::LOCKED_UTXO, LoadLockedUTXORecord).result);
    result = std::max(result, LoadRecords(pwallet, batch, DBKeys::ORDERPOSNEXT, LoadOrderPosNextRecord).result);
    return result;
}

DBErrors LoadAddressBookRecords(CWallet* pwallet, DatabaseBatch& batch)
{
    DBErrors result{LoadRecords(pwallet, batch, DBKeys::NAME, LoadNameRecord).result};
    result = std::max(result, LoadRecords(pwallet, batch, DBKeys::PURPOSE, LoadPurposeRecord).result);
    result = std::max(result, LoadRecords(pwallet, batch, DBKeys::DESTDATA, LoadAddressDataRecord).result);
    return result;
}

} // namespace wallet
