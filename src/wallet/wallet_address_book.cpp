/*
 * Keeps the wallet's address book in memory and its database records in step. A change goes
 * through WalletBatch::ChangeMemory, which takes the edit to m_address_book together with a
 * callback that restores the earlier state, and the matching records are written or erased
 * afterwards. Each callback works from a snapshot, so the snapshot has to be taken before the
 * edit. SetAddressBook and DelAddressBook wrap this in a transaction of their own, while the
 * WithDB variants and the receive request setters join the caller's batch. cs_wallet guards the
 * map, and listeners hear of label changes through NotifyAddressBookChanged.
 */
#include "keys/key_io.h"
#include "util/build_settings.h"
#include "util/sync.h"
#include "wallet/db/walletdb.h"
#include "wallet/wallet.h"

#include <memory>
#include <optional>
#include <tuple>

namespace wallet {
namespace {

/// What puts the receive request `id` of `dest` back as memory holds it now, or the address's entry that holds none
/// yet, for a change of the request.
std::function<void()> ReceiveRequestPutBack(CWallet& wallet, const CTxDestination& dest, const std::string& id)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // This lookup runs when the callback is built, so the callers build it as an argument to
    // ChangeMemory, before the edit can touch the entry.
    const auto entry{wallet.m_address_book.find(dest)};
    const bool had_entry{entry != wallet.m_address_book.end()};
    // Stays empty when the id has no request, which keeps that case apart from a request whose
    // text is the empty string.
    std::optional<std::string> before;
    if (had_entry) {
        if (const auto request{entry->second.receive_requests.find(id)};
            request != entry->second.receive_requests.end()) {
            before = request->second;
        }
    }
    // The address, the id and the old value are copied because the callback can outlive the
    // caller's arguments. The wallet is held by reference and must outlive it.
    return [&wallet, dest, id, had_entry, before] {
        LOCK(wallet.cs_wallet);
        // Setting a request on an unknown address creates its entry through operator[], so undoing
        // that removes the whole entry and not just the request.
        if (!had_entry) {
            wallet.m_address_book.erase(dest);
            return;
        }
        auto& requests{wallet.m_address_book[dest].receive_requests};
        // With "a" stored under id "1" and then overwritten by "b", "a" returns. With nothing
        // stored under "1", the id is erased again and the entry's other requests stay as they
        // are.
        if (before) {
            requests[id] = *before;
        } else {
            requests.erase(id);
        }
    };
}

/// Erases the records of the address book entry of `address`, whose text is `text`, logging the one that failed.
bool EraseAddressBookRecords(CWallet& wallet, WalletBatch& batch, const CTxDestination& address,
                             const std::string& text)
{
    // Stops at the first failure and leaves the remaining records untried, so the caller must
    // treat false as a reason to abandon the batch. The address data is keyed by the destination
    // itself, the purpose and name by its encoded text.
    if (!batch.EraseAddressData(address)) {
        wallet.WalletLogPrintf("Error: cannot erase address book entry data\n");
        return false;
    }
    if (!batch.ErasePurpose(text)) {
        wallet.WalletLogPrintf("Error: cannot erase address book entry purpose\n");
        return false;
    }
    if (!batch.EraseName(text)) {
        wallet.WalletLogPrintf("Error: cannot erase address book entry name\n");
        return false;
    }
    return true;
}

} // namespace

bool CWallet::SetAddressBookWithDB(WalletBatch& batch, const CTxDestination& address, const std::string& label,
                                   const std::optional<AddressPurpose>& new_purpose, std::function<void()> put_back)
{
    bool is_update{false};
    bool is_mine{false};
    std::optional<AddressPurpose> purpose;
    // The edit fills in is_update, is_mine and purpose, which the notification below needs.
    batch.ChangeMemory(
        [&] {
            LOCK(cs_wallet);
            const auto it{m_address_book.find(address)};
            // A change entry that gets its first label is new to whoever lists labelled entries.
            is_update = it != m_address_book.end() && !it->second.IsChange();
            // operator[] inserts a missing entry, so is_update has to be worked out before this
            // line or a new address would count as an update.
            AddressBookEntry& entry{m_address_book[address]};
            entry.SetLabel(label);
            is_mine = IsMine(address);
            // Without a new purpose the stored one is kept, and no purpose record is written below
            // either.
            if (new_purpose) entry.purpose = new_purpose;
            purpose = entry.purpose;
        },
        std::move(put_back));

    const std::string text{EncodeDestination(address)};
    if (new_purpose && !batch.WritePurpose(text, PurposeToString(*new_purpose))) {
        WalletLogPrintf("Error: fail to write address book 'purpose' entry\n");
        return false;
    }
    if (!batch.WriteName(text, label)) {
        WalletLogPrintf("Error: fail to write address book 'name' entry\n");
        return false;
    }

    // Reached only once both writes have succeeded. An entry with no purpose is announced as
    // RECEIVE when the address is ours and as SEND otherwise, but that default is not stored.
    NotifyAddressBookChanged(address, label, is_mine,
                             purpose.value_or(is_mine ? AddressPurpose::RECEIVE : AddressPurpose::SEND),
                             is_update ? CT_UPDATED : CT_NEW);
    return true;
}

// Snapshots the entry for a later restore, so it must be called with cs_wallet held and before the
// change. Unlike the flag used by SetAddressBook, announce is fixed here, when the callback is
// made.
std::function<void()> CWallet::EntryPutBack(const CTxDestination& address, bool announce)
{
    AssertLockHeld(cs_wallet);
    std::optional<AddressBookEntry> before;
    if (const auto entry{m_address_book.find(address)}; entry != m_address_book.end()) before = entry->second;
    return [this, address, before, announce] {
        LOCK(cs_wallet);
        PutAddressBookEntryBack(address, before, announce);
    };
}

void CWallet::PutAddressBookEntryBack(const CTxDestination& address, const std::optional<AddressBookEntry>& before,
                                      bool announce)
{
    AssertLockHeld(cs_wallet);
    // The whole entry is replaced, receive requests and spent mark included, not just its label
    // and purpose.
    if (before) {
        m_address_book[address] = *before;
    } else {
        m_address_book.erase(address);
    }
    if (!announce) return;
    const bool is_mine{IsMine(address)};
    // A change entry, like none, is in no list of labelled entries.
    if (before && !before->IsChange()) {
        NotifyAddressBookChanged(address, before->GetLabel(), is_mine,
                                 before->purpose.value_or(is_mine ? AddressPurpose::RECEIVE : AddressPurpose::SEND),
                                 CT_UPDATED);
    } else {
        NotifyAddressBookChanged(address, "", is_mine, AddressPurpose::RECEIVE, CT_DELETED);
    }
}

bool CWallet::SetAddressBook(const CTxDestination& address, const std::string& label,
                             const std::optional<AddressPurpose>& purpose)
{
    // The entry's records are written together, and memory goes back as it was when they fail, so that the entry
    // shown is the one that the file holds. Taken before the transaction, whose write gate a block's thread waits
    // for with this lock held.
    LOCK(cs_wallet);
    std::optional<AddressBookEntry> before;
    if (const auto entry{m_address_book.find(address)}; entry != m_address_book.end()) before = entry->second;
    // A write that fails comes before the entry is announced; a commit that fails, after.
    const auto announced{std::make_shared<bool>(false)};
    return RunWithinTxn(GetDatabase(), "address book entry", [&](WalletBatch& batch) {
        *announced = SetAddressBookWithDB(batch, address, label, purpose, [this, address, before, announced] {
            // The flag is read when the callback runs, not when it is made. It is shared through a
            // pointer because SetAddressBookWithDB returns its value only after receiving this
            // callback.
            LOCK(cs_wallet);
            PutAddressBookEntryBack(address, before, *announced);
        });
        return *announced;
    });
}

bool CWallet::DelAddressBookWithDB(WalletBatch& batch, const CTxDestination& address)
{
    {
        LOCK(cs_wallet);
        const std::string text{EncodeDestination(address)};
        // Refused before memory or any record is touched, which is also why the notifications
        // below can pass is_mine as false.
        if (IsMine(address)) {
            WalletLogPrintf("%s called with IsMine address, NOT SUPPORTED. Please report this bug! %s\n", __func__,
                            build::BUG_REPORT_URL);
            return false;
        }
        if (const auto entry{m_address_book.find(address)}; entry != m_address_book.end()) {
            // The file keeps the entry unless the transaction commits, and memory then gets it back, announced again
            // where its removal was.
            const auto announced{std::make_shared<bool>(false)};
            // The copy in before is made while the arguments are built, ahead of the erase that
            // invalidates the iterator.
            batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { m_address_book.erase(entry); },
                               [this, address, before = entry->second, announced] {
                                   LOCK(cs_wallet);
                                   m_address_book[address] = before;
                                   // Listeners need a correction only if they were told of the
                                   // removal and the entry was a labelled one. It then comes back
                                   // as CT_NEW, since they have already dropped it.
                                   if (!*announced || before.IsChange()) return;
                                   NotifyAddressBookChanged(address, before.GetLabel(), /*is_mine=*/false,
                                                            before.purpose.value_or(AddressPurpose::SEND), CT_NEW);
                               });
            if (!EraseAddressBookRecords(*this, batch, address, text)) return false;
            *announced = true;
        } else if (!EraseAddressBookRecords(*this, batch, address, text)) {
            return false;
        }
    }
    NotifyAddressBookChanged(address, "", /*is_mine=*/false, AddressPurpose::SEND, CT_DELETED);
    return true;
}

bool CWallet::DelAddressBook(const CTxDestination& address)
{
    // Taken before the transaction, whose write gate a block's thread waits for with this lock held.
    LOCK(cs_wallet);
    return RunWithinTxn(GetDatabase(), "address book entry removal",
                        [&](WalletBatch& batch) { return DelAddressBookWithDB(batch, address); });
}

// The pointer refers to the entry inside the map, so it is usable only while that entry stays
// there. Null means no entry, or a change entry the caller did not allow.
const AddressBookEntry* CWallet::FindAddressBookEntry(const CTxDestination& dest, bool allow_change) const
{
    const auto it{m_address_book.find(dest)};
    if (it == m_address_book.end() || (!allow_change && it->second.IsChange())) return nullptr;
    return &it->second;
}

void CWallet::ForEachAddrBookEntry(const ListAddrBookFunc& func) const
{
    // Change entries are passed too, flagged as such. The callback runs in the middle of the
    // iteration, so it must not erase the entry it is given.
    for (const auto& [dest, entry] : m_address_book)
        func(dest, entry.GetLabel(), entry.IsChange(), entry.purpose);
}

std::set<std::string> CWallet::ListAddrBookLabels(const std::optional<AddressPurpose>& purpose) const
{
    std::set<std::string> labels;
    for (const auto& [dest, entry] : m_address_book) {
        // Skipping change entries first is what makes dereferencing the optional label below
        // valid.
        if (entry.IsChange()) continue;
        // An entry without a purpose matches only when no purpose is asked for. The set folds
        // addresses sharing a label into one result.
        if (!purpose || entry.purpose == purpose) labels.insert(*entry.label);
    }
    return labels;
}

std::vector<CTxDestination> CWallet::ListAddrBookAddresses(const std::optional<AddrBookFilter>& filter) const
{
    const AddrBookFilter used{filter.value_or(AddrBookFilter{})};
    std::vector<CTxDestination> result;
    for (const auto& [dest, entry] : m_address_book) {
        if (used.ignore_change && entry.IsChange()) continue;
        if (used.m_op_label && entry.GetLabel() != *used.m_op_label) continue;
        result.push_back(dest);
    }
    return result;
}

bool CWallet::IsAddressPreviouslySpent(const CTxDestination& dest) const
{
    const auto it{m_address_book.find(dest)};
    return it != m_address_book.end() && it->second.previously_spent;
}

bool CWallet::IsUsedDestinationScript(const CScript& script) const
{
    CTxDestination dest;
    // A script that yields no destination counts as not used, and the lookup is then skipped.
    return ExtractDestination(script, dest) && IsAddressPreviouslySpent(dest);
}

void CWallet::LoadAddressPreviouslySpent(const CTxDestination& dest)
{
    // Creates the entry if the address has none yet, so this record does not depend on the name
    // having been loaded first.
    m_address_book[dest].previously_spent = true;
}

void CWallet::LoadAddressReceiveRequest(const CTxDestination& dest, const std::string& id, const std::string& request)
{
    m_address_book[dest].receive_requests[id] = request;
}

bool CWallet::SetAddressReceiveRequest(WalletBatch& batch, const CTxDestination& dest, const std::string& id,
                                       const std::string& value)
{
    batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { m_address_book[dest].receive_requests[id] = value; },
                       ReceiveRequestPutBack(*this, dest, id));
    return batch.WriteAddressReceiveRequest(dest, id, value);
}

bool CWallet::EraseAddressReceiveRequest(WalletBatch& batch, const CTxDestination& dest, const std::string& id)
{
    // Erasing an unknown id does nothing to the requests, but an unknown address gains an empty
    // entry, which the callback removes if the change is undone.
    batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { m_address_book[dest].receive_requests.erase(id); },
                       ReceiveRequestPutBack(*this, dest, id));
    return batch.EraseAddressReceiveRequest(dest, id);
}

std::vector<std::string> CWallet::GetAddressReceiveRequests() const
{
    std::vector<std::string> values;
    for (const auto& [dest, entry] : m_address_book) {
        // Only the values are returned, so callers cannot tell from the result which address or id
        // a request belongs to.
        for (const auto& [id, request] : entry.receive_requests)
            values.push_back(request);
    }
    return values;
}

} // namespace wallet
