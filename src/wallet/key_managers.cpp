/*
 * Keeps the wallet's registry of key managers and two maps that name the active manager for an
 * output type, one for receiving and one for change. The registry owns the managers through unique
 * pointers, while the active maps and the script cache hold plain pointers, so a manager is
 * registered before it is made active, and one that goes must leave the maps and the cache too.
 * Changes of the active maps that are also written to the database are registered on the batch
 * with a put-back for an abort. A top-up may enter a manager's scripts in the cache before the
 * registry holds the manager, which is why failure paths clean the cache by pointer. Lookups,
 * refills and key searches walk either the active managers or the whole registry.
 */
#include "common/external_signer.h"
#include "interfaces/chain.h"
#include "keys/ext_key.h"
#include "keys/key.h"
#include "keys/output_type.h"
#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "util/format.h"
#include "util/sync.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/external_signer_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/legacy_data.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet {
namespace {

/// The output types that a wallet from before descriptors could hand out.
constexpr std::array LEGACY_OUTPUT_TYPES{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32};

std::string BoolText(bool value)
{
    return value ? "true" : "false";
}

// The operation is passed in rather than taken here, because `__func__` would give this helper's
// own name. Callers inside a lambda pass a literal for the same reason: there `__func__` names the
// lambda's call operator.
[[noreturn]] void ThrowFrom(const char* operation, const std::string& problem)
{
    throw std::runtime_error{std::string{operation} + ": " + problem};
}

/// Takes `managers` out of the script cache, where their top-ups entered them before the registry held them.
void ForgetScriptsOf(CWallet& wallet, const std::set<const ScriptPubKeyMan*>& managers)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The iterator moves on through the result of `erase` when an entry goes, since the erased one
    // is no longer valid. A script whose last manager is taken out loses its entry, so the cache
    // keeps no script with an empty list.
    for (auto it{wallet.m_spk_cache.begin()}; it != wallet.m_spk_cache.end();) {
        std::erase_if(it->second, [&](const ScriptPubKeyMan* manager) { return managers.contains(manager); });
        it = it->second.empty() ? wallet.m_spk_cache.erase(it) : std::next(it);
    }
}

/// Takes out of the script cache the managers that the registry does not hold, which a top-up entered there before
/// the manager failed to be added and went, and disowns the outputs that only their scripts made the wallet's.
void ForgetUnregisteredManagers(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // Managers are told apart by address alone. Those in the cache but not in the registry may
    // already be destroyed, so the pointers found there are compared and not followed.
    std::set<const ScriptPubKeyMan*> registered;
    for (const auto& [id, manager] : wallet.m_spk_managers)
        registered.insert(manager.get());
    for (auto it{wallet.m_spk_cache.begin()}; it != wallet.m_spk_cache.end();) {
        std::erase_if(it->second, [&](const ScriptPubKeyMan* manager) { return !registered.contains(manager); });
        it = it->second.empty() ? wallet.m_spk_cache.erase(it) : std::next(it);
    }
    wallet.DisownLostTxos();
}

/// The put-back, for `WalletBatch::ChangeMemory`, of a change of the active managers of `type`: it names again, on
/// both chains, the ones that memory names now. The change is written in the same transaction, and the file keeps the
/// records of before unless it commits, also where it is a part of another transaction that fails later.
std::function<void()> ActivePutBack(CWallet& wallet, OutputType type) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // Remembers an id instead of a pointer, because the put-back may run after the manager has
    // left the registry. No active manager for the type gives an empty value, which is put back as
    // an empty slot.
    const auto id_of{[&](const std::map<OutputType, ScriptPubKeyMan*>& managers) -> std::optional<uint256> {
        const auto active{managers.find(type)};
        if (active == managers.end()) return std::nullopt;
        return active->second->GetID();
    }};
    // The ids are read now, when the put-back is built, so it has to be built before the change is
    // made. Built afterwards, it would restore the new state.
    return [&wallet, type, external = id_of(wallet.m_external_spk_managers),
            change = id_of(wallet.m_internal_spk_managers)] {
        // Takes the lock itself, as it runs at a later time than the function that built it.
        LOCK(wallet.cs_wallet);
        for (const auto& [managers, before] :
             {std::pair{&wallet.m_external_spk_managers, external}, {&wallet.m_internal_spk_managers, change}}) {
            // An empty slot before and a manager that has since left the registry end alike, with
            // the slot cleared. If A was the receiving manager, change had none and A was moved to
            // change, this names A for receiving again and clears change.
            const auto manager{before ? wallet.m_spk_managers.find(*before) : wallet.m_spk_managers.end()};
            if (manager == wallet.m_spk_managers.end()) {
                managers->erase(type);
            } else {
                (*managers)[type] = manager->second.get();
            }
        }
        wallet.NotifyCanGetAddressesChanged();
    };
}

/// `CWallet::AddWalletDescriptor` inside the transaction that it holds open on `batch`: `replaced` is set to the
/// manager whose descriptor was replaced, which then owes `EndReplacement`. An abort of the transaction puts back the
/// entries of the address book that it set.
util::Result<std::reference_wrapper<DescriptorScriptPubKeyMan>>
AddDescriptorWithDB(CWallet& wallet, WalletBatch& batch, WalletDescriptor& desc,
                    const FlatSigningProvider& signing_provider, const std::string& label, bool internal,
                    const DerivedAhead* ahead, DescriptorScriptPubKeyMan*& replaced)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // A descriptor that a manager already matches is updated in place, so that importing it again
    // does not make a second manager for it.
    DescriptorScriptPubKeyMan* manager{wallet.GetDescriptorScriptPubKeyMan(desc)};
    if (manager) {
        wallet.WalletLogPrintf("Update existing descriptor: %s\n", desc.descriptor->ToString());
        // Owed also when the replacement throws half-way.
        replaced = manager;
        if (auto updated{manager->ReplaceDescriptorWithDB(batch, desc, signing_provider, ahead)}; !updated) {
            return util::Error{updated.error()};
        }
    } else {
        auto created{DescriptorScriptPubKeyMan::CreateImportedWithDB(wallet, batch, desc, wallet.m_keypool_size,
                                                                     signing_provider, ahead)};
        // The plain pointer is taken before ownership moves to the registry. It stays valid
        // afterwards because moving the unique pointer does not move the manager itself.
        manager = created.get();
        wallet.AddScriptPubKeyMan(manager->GetID(), std::move(created));
        if (!batch.WriteDescriptorCacheItems(manager->GetID(), desc.cache)) {
            return util::Error{Translate("Unable to write descriptor cache")};
        }
    }

    // A descriptor without a range has a fixed set of scripts, so their addresses can be labelled
    // now. A ranged one, or one without scripts, skips this and gets no entry in the address book
    // here.
    if (!desc.descriptor->IsRange() && desc.descriptor->HasScripts()) {
        const auto scripts{manager->GetScriptPubKeys()};
        if (scripts.empty()) return util::Error{Translate("Could not generate scriptPubKeys (cache is empty)")};
        // Scripts of a change descriptor get no entry, since an entry in the address book is what
        // marks an address as one for receiving.
        if (!internal) {
            for (const CScript& script : scripts) {
                CTxDestination dest;
                // A script that has no address form cannot be labelled and is passed over without
                // failing the import.
                if (!ExtractDestination(script, dest)) continue;
                if (!wallet.SetAddressBookWithDB(batch, dest, label, AddressPurpose::RECEIVE,
                                                 wallet.EntryPutBack(dest, /*announce=*/true))) {
                    return util::Error{Translate("Unable to write the label of the descriptor's address")};
                }
            }
        }
    }

    // Both the updated and the new manager come through here, after the labels, so an error above
    // returns before the descriptor's record is written.
    manager->WriteDescriptor(&batch);
    return std::ref(*manager);
}

} // namespace

// Takes a snapshot for undoing a transaction that adds managers: copies of both active maps and
// the ids of the registered managers. It must be built before the first manager is added. The
// copied maps hold plain pointers, so the managers registered at that time must still be there
// when it runs.
std::function<void()> KeyManagerRegistryPutBack(CWallet& wallet)
{
    AssertLockHeld(wallet.cs_wallet);
    std::set<uint256> ids;
    for (const auto& [id, manager] : wallet.m_spk_managers)
        ids.insert(id);
    return [&wallet, external = wallet.m_external_spk_managers, internal = wallet.m_internal_spk_managers,
            ids = std::move(ids)] {
        LOCK(wallet.cs_wallet);
        // The active maps go back before any manager is erased, so that they do not point at a
        // destroyed one.
        wallet.m_external_spk_managers = external;
        wallet.m_internal_spk_managers = internal;
        std::set<const ScriptPubKeyMan*> added;
        // Whatever the snapshot does not know was added since. With ids A and B in the snapshot
        // and A, B and C in the registry, C alone is collected.
        for (const auto& [id, manager] : wallet.m_spk_managers) {
            if (!ids.contains(id)) added.insert(manager.get());
        }
        // With no manager added, the restored maps are the whole undo, and the cache and the
        // outputs stay as they are.
        if (added.empty()) return;
        ForgetScriptsOf(wallet, added);
        // Erasing the entry destroys the manager, because the registry owns it. Its pointer is
        // therefore taken out of the cache on the line before.
        std::erase_if(wallet.m_spk_managers, [&](const auto& entry) { return !ids.contains(entry.first); });
        wallet.DisownLostTxos();
        wallet.NotifyCanGetAddressesChanged();
    };
}

bool ExtPubKeyKeyOrder::operator()(const CExtPubKey& a, const CExtPubKey& b) const
{
    // The keys' own order already leaves out their place in a tree.
    return a < b;
}

// Finds the active manager for one type on one chain. The answer is null when that slot is empty,
// so callers have to test it.
ScriptPubKeyMan* CWallet::GetScriptPubKeyMan(const OutputType& type, bool internal) const
{
    const auto& managers{internal ? m_internal_spk_managers : m_external_spk_managers};
    const auto it{managers.find(type)};
    return it == managers.end() ? nullptr : it->second;
}

// Looks in the whole registry, so it also finds managers that are not active. An unknown id gives
// null.
ScriptPubKeyMan* CWallet::GetScriptPubKeyMan(const uint256& id) const
{
    const auto it{m_spk_managers.find(id)};
    return it == m_spk_managers.end() ? nullptr : it->second.get();
}

// The set folds together a manager that fills several slots. The legacy manager fills six of them,
// three types on two chains, and appears here once.
std::set<ScriptPubKeyMan*> CWallet::GetActiveScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> managers;
    for (bool internal : {false, true}) {
        for (OutputType type : ALL_OUTPUT_TYPES) {
            if (ScriptPubKeyMan * manager{GetScriptPubKeyMan(type, internal)}) managers.insert(manager);
        }
    }
    return managers;
}

std::set<ScriptPubKeyMan*> CWallet::GetAllScriptPubKeyMans() const
{
    std::set<ScriptPubKeyMan*> managers;
    for (const auto& [id, manager] : m_spk_managers)
        managers.insert(manager.get());
    return managers;
}

bool CWallet::IsActiveScriptPubKeyMan(const ScriptPubKeyMan& manager) const
{
    for (const auto* map : {&m_external_spk_managers, &m_internal_spk_managers}) {
        for (const auto& [type, active] : *map) {
            if (active == &manager) return true;
        }
    }
    return false;
}

// Answers with no value when the manager is not active, as it then belongs to neither chain. That
// test comes first, so an inactive manager of another kind gets an empty answer, and an active one
// that is not a descriptor manager throws.
std::optional<bool> CWallet::IsInternalScriptPubKeyMan(ScriptPubKeyMan* manager) const
{
    if (!GetActiveScriptPubKeyMans().contains(manager)) return std::nullopt;
    const auto* descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager)};
    if (!descriptor_manager) ThrowFrom(__func__, "unexpected ScriptPubKeyMan type.");
    LOCK(descriptor_manager->cs_descriptor_manager);
    const WalletDescriptor descriptor{descriptor_manager->GetWalletDescriptor()};
    const std::optional<OutputType> type{descriptor.descriptor->GetOutputType()};
    // The slots are keyed by output type, so the descriptor of an active manager is expected to
    // have one. Without it there would be no slot to compare with below.
    Assert(type.has_value());
    // The manager is known to be active, so if it is not in the change slot of its type the answer
    // is receiving.
    return GetScriptPubKeyMan(*type, /*internal=*/true) == manager;
}

bool CWallet::IsHDEnabled() const
{
    const std::set<ScriptPubKeyMan*> managers{GetActiveScriptPubKeyMans()};
    // Without this test a wallet with no active managers would pass the loop unchecked and count
    // as HD enabled.
    if (managers.empty()) return false;
    for (const ScriptPubKeyMan* manager : managers) {
        if (!manager->IsHDEnabled()) return false;
    }
    return true;
}

// Asks the whole registry, since an inactive manager can still hold encrypted keys.
bool CWallet::HaveCryptedKeys() const
{
    for (const ScriptPubKeyMan* manager : GetAllScriptPubKeyMans()) {
        if (manager->HaveCryptedKeys()) return true;
    }
    return false;
}

// Sums over the set of active managers, so a manager that serves several output types or both
// chains is counted once.
unsigned int CWallet::GetKeyPoolSize() const
{
    unsigned int count{0};
    for (const ScriptPubKeyMan* manager : GetActiveScriptPubKeyMans())
        count += manager->GetKeyPoolSize();
    return count;
}

unsigned int CWallet::CountExternalKeyPool()
{
    unsigned int count{0};
    for (const auto& [type, manager] : m_external_spk_managers)
        count += manager->GetKeyPoolSize();
    return count;
}

// Searches by what the descriptor is rather than by id, passing over managers of other kinds. The
// first match is returned, and null means that the descriptor is new to the wallet.
DescriptorScriptPubKeyMan* CWallet::GetDescriptorScriptPubKeyMan(const WalletDescriptor& desc) const
{
    for (const auto& [id, manager] : m_spk_managers) {
        auto* descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get())};
        if (descriptor_manager && descriptor_manager->MatchesWalletDescriptor(desc)) return descriptor_manager;
    }
    return nullptr;
}

bool CWallet::IsFromMe(const CTransaction& tx) const
{
    LOCK(cs_wallet);
    // One input that spends an output of the wallet is enough, whoever the other inputs belong to.
    // A transaction without inputs is not from the wallet.
    for (const CTxIn& input : tx.vin) {
        if (m_own_txos.contains(input.prevout)) return true;
    }
    return false;
}

// Takes ownership of the manager. When the id is taken it throws, and the manager offered is
// destroyed with the argument, so a caller must not use a pointer to it after a failure.
void CWallet::AddScriptPubKeyMan(const uint256& id, std::unique_ptr<ScriptPubKeyMan> manager)
{
    // Two managers under one id would share their records; a device or a damaged file can offer a second one.
    if (m_spk_managers.contains(id)) {
        // The manager's scripts may be in the cache already, and its pointer has to leave it
        // before the throw ends the manager's life.
        ForgetScriptsOf(*this, {manager.get()});
        ThrowFrom(__func__, strprintf("a key manager with id %s is already in the wallet", id.ToString()));
    }
    const auto& [it, inserted]{m_spk_managers.emplace(id, std::move(manager))};
    // Read through the registry's entry, because `manager` is empty after the move.
    LowerBirthTime(it->second->GetTimeFirstKey());
}

DescriptorScriptPubKeyMan& CWallet::LoadDescriptorScriptPubKeyMan(const uint256& id, WalletDescriptor& desc,
                                                                  const KeyMap& keys, const CryptedKeyMap& ckeys)
{
    std::unique_ptr<DescriptorScriptPubKeyMan> manager{
        IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)
            ? ExternalSignerScriptPubKeyMan::LoadStored(*this, id, desc, m_keypool_size, keys, ckeys)
            : DescriptorScriptPubKeyMan::LoadStored(*this, id, desc, m_keypool_size, keys, ckeys)};
    // The reference is taken before the move empties `manager`. It remains good for as long as the
    // registry keeps the entry.
    DescriptorScriptPubKeyMan& loaded{*manager};
    AddScriptPubKeyMan(id, std::move(manager));
    return loaded;
}

// Changes the maps in memory and writes nothing, so it serves a load as well as the step in memory
// of `AddActiveScriptPubKeyManWithDb`.
void CWallet::LoadActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    Assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    WalletLogPrintf("Setting spkMan to active: id = %s, type = %s, internal = %s\n", id.ToString(),
                    FormatOutputType(type), BoolText(internal));
    // `at` throws for an id that is not in the registry, so the manager has to be added first.
    ScriptPubKeyMan* manager{m_spk_managers.at(id).get()};
    auto& chosen{internal ? m_internal_spk_managers : m_external_spk_managers};
    auto& other{internal ? m_external_spk_managers : m_internal_spk_managers};
    chosen[type] = manager;
    // A manager activated here serves one chain of a type. If A held receiving and is now chosen
    // for change, the receiving slot is emptied. If another manager B holds receiving, it stays
    // there.
    if (const auto it{other.find(type)}; it != other.end() && it->second == manager) other.erase(it);
    NotifyCanGetAddressesChanged();
}

// Makes a registered manager active in memory and in the file together. A failed write is thrown,
// which leaves the caller's transaction, or the one opened here, to be aborted and the memory to
// be put back.
void CWallet::AddActiveScriptPubKeyManWithDb(WalletBatch& batch, const uint256& id, OutputType type, bool internal)
{
    // A manager that moves from the other chain leaves it in the file as it does in memory: a load reads the change
    // records last, so a receiving record left naming a manager moved to receiving would give it back to change.
    const auto& other{internal ? m_external_spk_managers : m_internal_spk_managers};
    const auto found{other.find(type)};
    // Settled before anything is changed: `LoadActiveScriptPubKeyMan` takes the manager off the
    // other chain, and a search after that would find no record to erase.
    const bool moves{found != other.end() && found->second->GetID() == id};
    const auto write{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        // The put-back is an argument, so it is built before `ChangeMemory` is entered and holds
        // the slots as they were.
        batch.ChangeMemory([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { LoadActiveScriptPubKeyMan(id, type, internal); },
                           ActivePutBack(*this, type));
        const auto type_byte{static_cast<uint8_t>(type)};
        if (!batch.WriteActiveScriptPubKeyMan(type_byte, id, internal) ||
            (moves && !batch.EraseActiveScriptPubKeyMan(type_byte, !internal))) {
            ThrowFrom("AddActiveScriptPubKeyManWithDb",
                      WithFullDiskCause(GetDatabase(), Untranslated("writing active ScriptPubKeyMan id failed"),
                                        Translate("the descriptor was not made active."))
                          .untranslated);
        }
    }};
    // The records change together, within the caller's transaction or one of their own.
    if (batch.HasActiveTxn()) {
        // An open transaction belongs to the caller, so a failure is thrown on to it and nothing
        // is committed here.
        write();
        return;
    }
    try {
        WriteWithinTxn(batch, "the active manager", write);
    } catch (const TxnStepFailed& e) {
        // Keeps the exception's type and its step, so that callers can still tell a failed begin
        // from a failed commit, and changes the text alone.
        throw TxnStepFailed{e.step(), WithFullDiskCause(GetDatabase(),
                                                        Untranslated(std::string{__func__} +
                                                                     ": writing active ScriptPubKeyMan id failed"),
                                                        Translate("the descriptor was not made active."))
                                          .untranslated};
    }
}

void CWallet::AddActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    WalletBatch batch{GetDatabase()};
    AddActiveScriptPubKeyManWithDb(batch, id, type, internal);
}

// Empties the active slot and erases its record. The registry keeps the manager, so its scripts
// remain the wallet's.
void CWallet::DeactivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal)
{
    ScriptPubKeyMan* manager{GetScriptPubKeyMan(type, internal)};
    // The slot may be empty or hold another manager by now. Asked to deactivate A while B is
    // active, this leaves B and its record alone.
    if (manager && manager->GetID() == id) {
        WalletLogPrintf("Deactivate spkMan: id = %s, type = %s, internal = %s\n", id.ToString(), FormatOutputType(type),
                        BoolText(internal));
        // Memory lets the manager go with the record, in one transaction, which may be a part of the caller's.
        if (!RunWithinTxn(GetDatabase(), "the deactivation of a manager", [&](WalletBatch& batch) {
                AssertLockHeld(cs_wallet);
                // The lambda erases the slot and the put-back names the previous manager again, so
                // a failed erasure of the record leaves memory and file in agreement.
                batch.ChangeMemory(
                    [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                        (internal ? m_internal_spk_managers : m_external_spk_managers).erase(type);
                    },
                    ActivePutBack(*this, type));
                return batch.EraseActiveScriptPubKeyMan(static_cast<uint8_t>(type), internal);
            })) {
            ThrowFrom(__func__, "erasing active ScriptPubKeyMan id failed");
        }
    }
    NotifyCanGetAddressesChanged();
}

DescriptorScriptPubKeyMan& CWallet::SetupDescriptorScriptPubKeyMan(WalletBatch& batch, const CExtKey& master_key,
                                                                   const OutputType& type, bool internal)
{
    // Tested before a key is generated or a record written, so a locked wallet is refused with
    // nothing to undo.
    if (HasEncryptionKeys() && IsLocked()) ThrowFrom(__func__, "Wallet is locked, cannot setup new descriptors");
    std::unique_ptr<DescriptorScriptPubKeyMan> manager;
    try {
        manager =
            DescriptorScriptPubKeyMan::GenerateNewSingleSig(*this, batch, m_keypool_size, master_key, type, internal);
    } catch (...) {
        // A manager whose last write failed told the wallet its scripts before it went.
        ForgetUnregisteredManagers(*this);
        throw;
    }
    DescriptorScriptPubKeyMan& added{*manager};
    // The id is read before the move. Registration then comes before activation, which looks the
    // id up in the registry and would throw without it.
    const uint256 id{manager->GetID()};
    AddScriptPubKeyMan(id, std::move(manager));
    AddActiveScriptPubKeyManWithDb(batch, id, type, internal);
    return added;
}

// Makes one manager for each output type on both chains, all from the same master key. An
// exception ends both loops, so the managers made up to then are left to the caller's transaction
// and its put-back.
void CWallet::SetupDescriptorScriptPubKeyMansFromMasterKey(WalletBatch& batch, const CExtKey& master_key)
{
    for (bool internal : {false, true}) {
        for (OutputType type : ALL_OUTPUT_TYPES)
            SetupDescriptorScriptPubKeyMan(batch, master_key, type, internal);
    }
}

void CWallet::SetupOwnDescriptorScriptPubKeyMans(WalletBatch& batch)
{
    // Keys are generated here, whereas a wallet with an external signer takes its descriptors from
    // the device.
    Assert(!IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER));
    const CKey seed{GenerateRandomKey()};
    Assert(seed.VerifyPubKey(seed.GetPubKey()));
    CExtKey master_key;
    master_key.SetSeed(seed);
    SetupDescriptorScriptPubKeyMansFromMasterKey(batch, master_key);
}

// Sets up the first managers in a single transaction, either from a new random seed or from the
// descriptors that an external signer reports. It throws on failure, and the registry then goes
// back to what it was.
void CWallet::SetupDescriptorScriptPubKeyMans()
{
    if (!IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        const bool done{RunWithinTxn(GetDatabase(), "setup descriptors", [&](WalletBatch& batch) {
            AssertLockHeld(cs_wallet);
            // The managers that follow are added and made active in this transaction, and go with its abort.
            batch.ChangeMemory([] {}, KeyManagerRegistryPutBack(*this));
            SetupOwnDescriptorScriptPubKeyMans(batch);
            return true;
        })};
        if (!done) throw std::runtime_error{"Error: cannot process db transaction for descriptors setup"};
        return;
    }

    // The device is asked before a transaction is opened, so a missing signer or a reply that is
    // not an object fails before anything is written.
    const util::Result<ExternalSigner> signer{ExternalSignerScriptPubKeyMan::GetExternalSigner()};
    if (!signer) throw std::runtime_error{signer.error().untranslated};
    const JsonValue descriptors{signer->GetDescriptors(/*account=*/0)};
    if (!descriptors.IsObject()) {
        ThrowFrom(__func__, "Unexpected result: the signer's getdescriptors reply is not an object with a \"receive\" "
                            "and an \"internal\" list of descriptors");
    }

    WalletBatch batch{GetDatabase()};
    try {
        WriteWithinTxn(batch, "descriptors import", [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
            // Registers no change of its own. It is there for the put-back, which removes the
            // managers added in the loops below if a later descriptor fails.
            batch.ChangeMemory([] {}, KeyManagerRegistryPutBack(*this));
            for (bool internal : {false, true}) {
                const char* const member{internal ? "internal" : "receive"};
                const JsonValue& list{descriptors[member]};
                if (!list.IsArray()) {
                    ThrowFrom("SetupDescriptorScriptPubKeyMans",
                              strprintf("Unexpected result: the signer's getdescriptors reply has no \"%s\" list of "
                                        "descriptors",
                                        member));
                }
                for (const JsonValue& element : list.GetValues()) {
                    const std::string text{element.GetString()};
                    FlatSigningProvider keys;
                    std::string error;
                    auto parsed{Parse(text, keys, error, /*require_checksum=*/false)};
                    // An empty result is how the parser reports a failure, with the reason in
                    // `error`. It must be tested before `front()` is used. One bad descriptor
                    // fails the whole setup.
                    if (parsed.empty()) {
                        ThrowFrom("SetupDescriptorScriptPubKeyMans",
                                  "Invalid descriptor \"" + text + "\" (" + error + ")");
                    }
                    const std::optional<OutputType> type{parsed.front()->GetOutputType()};
                    // An active slot needs an output type, so a descriptor without one is passed
                    // over and no manager is made for it.
                    if (!type) continue;
                    auto manager{ExternalSignerScriptPubKeyMan::CreateNew(*this, batch, m_keypool_size,
                                                                          std::move(parsed.front()))};
                    const uint256 id{manager->GetID()};
                    AddScriptPubKeyMan(id, std::move(manager));
                    AddActiveScriptPubKeyManWithDb(batch, id, *type, internal);
                }
            }
        });
    } catch (const TxnStepFailed& e) {
        // Rewords a failed begin or commit. Errors thrown in the body, such as for an invalid
        // descriptor, are not of this type and keep their own text.
        throw std::runtime_error{e.step() == TxnStepFailed::Step::BEGIN
                                     ? "Error: cannot create db transaction for descriptors import"
                                     : "Error: cannot commit db transaction for descriptors import"};
    }
}

void CWallet::SetupDescriptorsIfNeeded()
{
    // The signer flag is tested first, so a wallet with an external signer is set up whatever the
    // other two flags say.
    if (IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER) ||
        !IsWalletFlagSet(WALLET_FLAG_BLANK | WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        SetupDescriptorScriptPubKeyMans();
    }
}

// Adds a descriptor or updates the one already held, in one transaction. A descriptor that is
// refused comes back as an error value, while a failed begin or commit is thrown as
// `TxnStepFailed`, so callers have to handle both.
util::Result<std::reference_wrapper<DescriptorScriptPubKeyMan>>
CWallet::AddWalletDescriptor(WalletDescriptor& desc, const FlatSigningProvider& signing_provider,
                             const std::string& label, bool internal, const DerivedAhead* ahead)
{
    Assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // A descriptor stored without its address's label would take the payments to that address for change, so all
    // of it reaches the file in one transaction. Whatever it changed in memory goes back unless that commits: the
    // labels as the transaction is aborted, then the replaced manager, then the registry.
    // Nothing of a descriptor that fails is kept, so a full disk is told with that.
    const bilingual_str unchanged = Translate("the descriptor was not added, and nothing of it was kept.");
    // Kept here because inside the lambda below `__func__` would name the lambda's call operator.
    const char* const operation{__func__};
    return SayingWhenTheDiskIsFull(
        GetDatabase(), unchanged, [&]() -> util::Result<std::reference_wrapper<DescriptorScriptPubKeyMan>> {
            // An empty type, thrown to leave the transaction without a commit. A plain return from
            // the body would commit what had been written before the error. The error itself
            // travels in `answer`.
            struct Refused {
            };
            WalletBatch batch{GetDatabase()};
            // Filled within the transaction and read after it. It is set before `Refused` is
            // thrown, so the handler for that finds a value.
            std::optional<util::Result<std::reference_wrapper<DescriptorScriptPubKeyMan>>> answer;
            try {
                WriteWithinTxn(batch, "the descriptor", [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
                    // Registered first, so that the abort runs them last: the labels go back, then the replaced
                    // manager, then the registry, which lets go of the managers that the transaction added.
                    batch.ChangeMemory([] {}, KeyManagerRegistryPutBack(*this));
                    // Shared with the callbacks, which run after the body has returned or thrown
                    // and its locals are gone. It starts as null and is set through a reference
                    // once a manager is about to be replaced.
                    const auto replaced{std::make_shared<DescriptorScriptPubKeyMan*>(nullptr)};
                    batch.ChangeMemory([] {},
                                       [replaced] {
                                           // Null means that no descriptor was replaced, either
                                           // because the manager is new or because the failure
                                           // came earlier, and then no replacement has to be
                                           // ended.
                                           if (*replaced) (*replaced)->EndReplacement(/*committed=*/false);
                                       },
                                       [replaced] {
                                           if (*replaced) (*replaced)->EndReplacement(/*committed=*/true);
                                       });
                    // The callbacks are already registered at this point, so a replacement that
                    // throws half-way is still ended as not committed.
                    auto added{
                        AddDescriptorWithDB(*this, batch, desc, signing_provider, label, internal, ahead, *replaced)};
                    if (!added) {
                        answer = util::Error{WithFullDiskCause(GetDatabase(), ResultErrorText(added), unchanged)};
                        throw Refused{};
                    }
                    answer = std::move(added);
                });
            } catch (const Refused&) {
                return std::move(*answer);
            } catch (const TxnStepFailed& e) {
                // The put-back of the registry covers managers that were registered. This takes
                // care of the ones that failed before that and are known to the cache alone.
                ForgetUnregisteredManagers(*this);
                // Still a failed step of the transaction, told in full, so that a caller may go on without the
                // descriptor.
                const std::string problem{e.step() == TxnStepFailed::Step::BEGIN ? "cannot begin a database transaction"
                                                                                 : "cannot commit the descriptor"};
                throw TxnStepFailed{
                    e.step(),
                    WithFullDiskCause(GetDatabase(), Untranslated(std::string{operation} + ": " + problem), unchanged)
                        .untranslated};
            } catch (...) {
                // A manager that failed to be made told the wallet its scripts before it went.
                ForgetUnregisteredManagers(*this);
                throw;
            }
            // Reached only after the commit, since the handlers above all return or throw.
            MarkDirty();
            return std::move(*answer);
        });
}

// Makes one manager that serves the legacy types on both chains. It does nothing for a descriptor
// wallet or once any manager exists, so it can be called again for each record that is loaded.
void CWallet::SetupLegacyDataSPKM()
{
    if (!m_internal_spk_managers.empty() || !m_external_spk_managers.empty() || !m_spk_managers.empty() ||
        IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return;
    }
    const std::string format{GetDatabase().Format()};
    Assert(format == "bdb_ro" || format == "sqlite-mock");
    auto manager{std::make_unique<LegacyDataSPKM>(*this)};
    for (OutputType type : LEGACY_OUTPUT_TYPES) {
        // The slots take the plain pointer while `manager` still owns the object. Ownership passes
        // to the registry below, and the pointers stay good because the object does not move.
        m_internal_spk_managers[type] = manager.get();
        m_external_spk_managers[type] = manager.get();
    }
    const uint256 id{manager->GetID()};
    AddScriptPubKeyMan(id, std::move(manager));
}

LegacyDataSPKM* CWallet::GetLegacyDataSPKM() const
{
    if (IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) return nullptr;
    // One slot is enough to look at, as the setup puts the same manager in all six. Before the
    // setup the slot is empty, and the cast of a null pointer gives null again.
    return dynamic_cast<LegacyDataSPKM*>(GetScriptPubKeyMan(OutputType::LEGACY, /*internal=*/true));
}

// The setup returns at once when there is nothing to do, so repeated calls give the same manager.
// In a descriptor wallet the answer is null.
LegacyDataSPKM* CWallet::GetOrCreateLegacyDataSPKM()
{
    // The record loaders call this while they hold the lock.
    AssertLockHeld(cs_wallet);
    SetupLegacyDataSPKM();
    return GetLegacyDataSPKM();
}

// Enters the scripts that a manager has just derived in the cache, then looks for transactions
// that they make the wallet's. `TopUpUndone` takes back both.
void CWallet::TopUpCallback(const std::set<CScript>& scripts, ScriptPubKeyMan* manager)
{
    // Every top-up runs under the wallet's lock: a load, a refill, a hand-out, an import, a payment seen.
    AssertLockHeld(cs_wallet);
    // Managers may share a script, so each script has a list. The pointer is added without a
    // search for an earlier entry, and a repeated report therefore enters it twice.
    for (const CScript& script : scripts)
        m_spk_cache[script].push_back(manager);
    AdoptForeignTxos(scripts);
}

void CWallet::TopUpUndone(const std::set<CScript>& scripts, ScriptPubKeyMan* manager)
{
    if (scripts.empty()) return;
    AssertLockHeld(cs_wallet);
    // A script that another manager reported too stays the wallet's. The manager's lock is held, so no other
    // manager is asked.
    std::set<CScript> lost;
    // With A and B listed for a script, undoing A leaves B and the script stays. Undoing B after
    // that empties the list, drops the entry and counts the script as lost.
    for (const CScript& script : scripts) {
        const auto it{m_spk_cache.find(script)};
        if (it == m_spk_cache.end()) continue;
        // Removes every entry of this manager, since it may have reported the script more than
        // once.
        std::erase(it->second, manager);
        if (!it->second.empty()) continue;
        m_spk_cache.erase(it);
        lost.insert(script);
    }
    DisownTxosPaying(lost);
}

namespace {

/// The active managers, the descriptor managers apart.
struct ActiveManagers {
    // These pointers own nothing. The registry keeps the managers, so the lists are good only
    // while it does.
    std::vector<DescriptorScriptPubKeyMan*> descriptors;
    std::vector<ScriptPubKeyMan*> others;
};

// Keeps the descriptor managers apart because they can be topped up together in one call, while
// the others are topped up one by one.
ActiveManagers SplitActiveManagers(const std::set<ScriptPubKeyMan*>& managers)
{
    ActiveManagers split;
    for (ScriptPubKeyMan* manager : managers) {
        if (auto* descriptor{dynamic_cast<DescriptorScriptPubKeyMan*>(manager)}) {
            split.descriptors.push_back(descriptor);
        } else {
            split.others.push_back(manager);
        }
    }
    return split;
}

} // namespace

bool CWallet::TopUpKeyPool(unsigned int size)
{
    LOCK(cs_wallet);
    const ActiveManagers managers{SplitActiveManagers(GetActiveScriptPubKeyMans())};
    bool all_topped_up{DescriptorScriptPubKeyMan::TopUpTogether(*this, managers.descriptors, size)};
    // `&=` does not stop at a failure as `&&` would, so the remaining managers are still topped up
    // and one failure makes the whole answer false.
    for (ScriptPubKeyMan* manager : managers.others)
        all_topped_up &= manager->TopUp(size);
    return all_topped_up;
}

// Goes through the whole registry, inactive managers included. With a batch the work is done
// within it, so that it can be a part of the caller's transaction. Without one it is handed over
// with the wallet instead.
bool CWallet::DeriveStoredKeys(WalletBatch* batch)
{
    AssertLockHeld(cs_wallet);
    std::vector<DescriptorScriptPubKeyMan*> lacking;
    for (const auto& [id, manager] : m_spk_managers) {
        auto* const descriptor{dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get())};
        if (descriptor && descriptor->LacksStoredKeys()) lacking.push_back(descriptor);
    }
    // Having nothing to derive counts as success and leaves the database untouched.
    if (lacking.empty()) return true;
    if (!batch) return DescriptorScriptPubKeyMan::DeriveStoredKeysTogether(*this, lacking);
    return DescriptorScriptPubKeyMan::DeriveStoredKeysWithin(*batch, lacking);
}

// Makes the same test as `DeriveStoredKeys` but derives nothing, and stops at the first manager
// that lacks keys.
bool CWallet::LacksStoredKeys() const
{
    AssertLockHeld(cs_wallet);
    return std::ranges::any_of(m_spk_managers, [](const auto& entry) {
        const auto* const descriptor{dynamic_cast<const DescriptorScriptPubKeyMan*>(entry.second.get())};
        return descriptor && descriptor->LacksStoredKeys();
    });
}

// Tops up as `TopUpKeyPool` does, but derives most of the keys before it takes the wallet's lock
// for the writing, so that others are held up for less time.
bool CWallet::RefillKeyPool(unsigned int size)
{
    ActiveManagers managers;
    {
        // Held just long enough to list the managers, and released at the end of the block so that
        // the derivation below runs without it.
        LOCK(cs_wallet);
        managers = SplitActiveManagers(GetActiveScriptPubKeyMans());
    }
    std::vector<std::optional<DerivedAhead>> ahead;
    // Results are stored in the order of the managers, so that the entry at a position belongs to
    // the manager at the same position.
    for (DescriptorScriptPubKeyMan* manager : managers.descriptors) {
        ahead.emplace_back(manager->DeriveAhead(size));
    }
    LOCK(cs_wallet);
    // A manager made active meanwhile derives its indexes here, under the lock: what one derived ahead serves only
    // the descriptor that it was derived from.
    managers = SplitActiveManagers(GetActiveScriptPubKeyMans());
    // The list must be as long as the new list of managers. With two results and three managers
    // the third entry is empty and that manager derives under the lock. With one manager left, the
    // second result is dropped.
    ahead.resize(managers.descriptors.size());
    bool all_topped_up{SayingWhenTheDiskIsFull(
        GetDatabase(), Translate("the key pool was not refilled, and the wallet is as it was."),
        [&] { return DescriptorScriptPubKeyMan::TopUpTogether(*this, managers.descriptors, size, ahead); })};
    for (ScriptPubKeyMan* manager : managers.others)
        all_topped_up &= manager->TopUp(size);
    return all_topped_up;
}

bool CWallet::IsStopping() const
{
    // The chain is preferred, and the other source stands in when there is none. With neither, the
    // wallet does not count as stopping.
    interfaces::Chain* const chain{m_chain ? m_chain : m_shutdown_source};
    return chain && chain->shutdownRequested();
}

// Turns the managers' descriptors round into a map from extended public key to the managers that
// use it. A key found in two descriptors gets one entry with both managers.
CWallet::HDPubKeyMap CWallet::GetHDPubKeys(HDKeyFilter filter) const
{
    Assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    HDPubKeyMap keys;
    const auto managers{filter == HDKeyFilter::ACTIVE ? GetActiveScriptPubKeyMans() : GetAllScriptPubKeyMans()};
    for (ScriptPubKeyMan* manager : managers) {
        // The wallet is a descriptor wallet, as asserted above, so a manager of another kind
        // breaks an invariant and is not skipped.
        auto* descriptor_manager{Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(manager))};
        LOCK(descriptor_manager->cs_descriptor_manager);
        const WalletDescriptor desc{descriptor_manager->GetWalletDescriptor()};
        // A descriptor that has scripts uses its keys for them, so this filter keeps just the
        // descriptors that hold keys without scripts.
        if (filter == HDKeyFilter::UNUSED && desc.descriptor->HasScripts()) continue;
        std::set<CPubKey> pubkeys;
        std::set<CExtPubKey> xpubs;
        // Fills both sets in one call. The plain keys are not needed here, and only the extended
        // ones reach the map.
        desc.descriptor->GetPubKeys(pubkeys, xpubs);
        for (const CExtPubKey& xpub : xpubs)
            keys[xpub].insert(descriptor_manager);
    }
    return keys;
}

// Asks the managers one after another, inactive ones too, and locks each only while it is asked.
// The first that has the private key answers, and no value means that none of them could give it.
std::optional<CKey> CWallet::GetKey(const CKeyID& id) const
{
    Assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    for (ScriptPubKeyMan* manager : GetAllScriptPubKeyMans()) {
        auto* descriptor_manager{Assert(dynamic_cast<DescriptorScriptPubKeyMan*>(manager))};
        LOCK(descriptor_manager->cs_descriptor_manager);
        if (std::optional<CKey> key{descriptor_manager->GetKey(id)}) return key;
    }
    return std::nullopt;
}

// The wallet is searched for the private key by the id of the public key. The chain code and the
// place in the tree come from `xpub`, since a plain private key does not carry them.
std::optional<CExtKey> CWallet::GetExtKey(const CExtPubKey& xpub) const
{
    const std::optional<CKey> key{GetKey(xpub.pubkey.GetID())};
    if (!key) return std::nullopt;
    return CExtKey{xpub, *key};
}

} // namespace wallet
