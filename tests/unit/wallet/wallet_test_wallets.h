#pragma once

#include "common/args.h"
#include "common/chain_selection.h"
#include "unit/support/temp_directory.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace wallet {

/// What a `FaultyDatabase` refuses; tests change it while the wallet runs.
struct Faults {
    /// Record types (the key's leading string) whose writes and erasures fail.
    std::set<std::string> failing_records;
    bool fail_txn_begin{false};
    bool fail_rewrite{false};

    bool Fails(const DataStream& key) const
    {
        if (failing_records.empty()) return false;
        DataStream copy{key};
        std::string type;
        try {
            copy >> type;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        return failing_records.contains(type);
    }
};

/// A batch that passes everything on to a real one, unless `Faults` say it should fail.
class FaultyBatch : public DatabaseBatch
{
public:
    FaultyBatch(std::unique_ptr<DatabaseBatch> inner, const Faults& faults)
        : m_inner{std::move(inner)}, m_faults{faults}
    {}

    bool ReadKey(DataStream&& key, DataStream& value) override { return m_inner->ReadKey(std::move(key), value); }
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite) override
    {
        return !m_faults.Fails(key) && m_inner->WriteKey(std::move(key), std::move(value), overwrite);
    }
    bool EraseKey(DataStream&& key) override { return !m_faults.Fails(key) && m_inner->EraseKey(std::move(key)); }
    bool HasKey(DataStream&& key) override { return m_inner->HasKey(std::move(key)); }
    void Close() override { m_inner->Close(); }
    bool ErasePrefix(std::span<const std::byte> prefix) override
    {
        DataStream key{prefix};
        return !m_faults.Fails(key) && m_inner->ErasePrefix(prefix);
    }
    std::unique_ptr<DatabaseCursor> GetNewCursor() override { return m_inner->GetNewCursor(); }
    std::unique_ptr<DatabaseCursor> GetNewPrefixCursor(std::span<const std::byte> prefix) override
    {
        return m_inner->GetNewPrefixCursor(prefix);
    }
    bool TxnBegin() override { return !m_faults.fail_txn_begin && m_inner->TxnBegin(); }
    bool TxnCommit() override { return m_inner->TxnCommit(); }
    bool TxnAbort() override { return m_inner->TxnAbort(); }
    bool HasActiveTxn() override { return m_inner->HasActiveTxn(); }

private:
    std::unique_ptr<DatabaseBatch> m_inner;
    const Faults& m_faults;
};

/// A wallet database, in memory unless another is given, whose writes can be made to fail.
class FaultyDatabase : public WalletDatabase
{
public:
    explicit FaultyDatabase(std::shared_ptr<Faults> faults,
                            std::unique_ptr<WalletDatabase> inner = MakeInMemoryDatabase())
        : m_inner{std::move(inner)}, m_faults{std::move(faults)}
    {}

    void Open() override { m_inner->Open(); }
    bool Rewrite() override { return !m_faults->fail_rewrite && m_inner->Rewrite(); }
    bool Backup(const std::string& destination) const override { return m_inner->Backup(destination); }
    void Close() override { m_inner->Close(); }
    std::string Filename() const override { return m_inner->Filename(); }
    std::vector<fs::path> Files() const override { return m_inner->Files(); }
    std::string Format() const override { return m_inner->Format(); }
    std::unique_ptr<DatabaseBatch> MakeBatch() override
    {
        return std::make_unique<FaultyBatch>(m_inner->MakeBatch(), *m_faults);
    }

private:
    std::unique_ptr<WalletDatabase> m_inner;
    std::shared_ptr<Faults> m_faults;
};

/// A wallet file of its own, which can be opened again after the wallet has gone.
struct WalletFile {
    WalletFile() : path{dir / "w"} {}
    /// A wallet that another process made.
    explicit WalletFile(fs::path existing) : path{std::move(existing)} {}

    std::unique_ptr<WalletDatabase> Open(bool create)
    {
        DatabaseOptions options{.require_existing = !create, .require_create = create};
        DatabaseStatus status;
        bilingual_str error;
        auto database{MakeDatabase(path, options, status, error)};
        EXPECT_TRUE(database) << error.untranslated;
        return database;
    }

    TempDirectory dir;
    fs::path path;
};

/// A process's wallet context without a node, over options that each test sets.
struct WalletTestContext {
    /// Small key pools keep the wallets quick to make.
    WalletTestContext()
    {
        SelectParams(ChainType::REGTEST);
        context.args = &args;
        args.ForceSetArg("-keypool", "10");
    }

    /// A new wallet in memory; its database fails as `faults` say.
    std::shared_ptr<CWallet> Create(uint64_t flags = WALLET_FLAG_DESCRIPTORS)
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        auto wallet{CWallet::Create(context, name, std::make_unique<FaultyDatabase>(faults), flags,
                                    /*deferred_setup=*/false, error, warnings)};
        EXPECT_TRUE(wallet) << error.untranslated;
        return wallet;
    }

    ArgsManager args;
    WalletContext context;
    std::string name;
    std::shared_ptr<Faults> faults{std::make_shared<Faults>()};
};

} // namespace wallet
