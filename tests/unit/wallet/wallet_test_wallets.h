#pragma once

#include "common/args.h"
#include "common/chain_selection.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace wallet {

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

/// A wallet file in `directory` whose commits, while `fail` is set, are reported as failed once the file has taken
/// them, as SQLite reports a commit whose sync of the cleared journal failed.
class FileTakingFailedCommits final : public SQLiteDatabase
{
public:
    explicit FileTakingFailedCommits(
        const fs::path& directory, std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(true))
        : SQLiteDatabase{directory, directory / "wallet.dat", DatabaseOptions{}}, m_fail{std::move(fail)}
    {
        CountCommits(/*afresh=*/true);
    }
    std::unique_ptr<DatabaseBatch> MakeBatch() override
    {
        auto batch{std::make_unique<SQLiteBatch>(*this)};
        batch->SetExecHandler(std::make_unique<Commits>(m_fail));
        return batch;
    }
    std::optional<std::string> WritesStoppedAtCommit() const override
    {
        std::optional<std::string> stopped{SQLiteDatabase::WritesStoppedAtCommit()};
        if (auto after{std::exchange(m_after_next_look, nullptr)}) after();
        return stopped;
    }

    /// Runs once, right after the next look at whether a commit stopped the writes, before its answer is given:
    /// as another thread's write that comes just after a caller has looked.
    mutable std::function<void()> m_after_next_look;

private:
    class Commits : public SQliteExecHandler
    {
    public:
        explicit Commits(std::shared_ptr<std::atomic<bool>> fail) : m_fail{std::move(fail)} {}
        int Exec(SQLiteDatabase& database, const std::string& statement) override
        {
            const int result{SQliteExecHandler::Exec(database, statement)};
            return *m_fail && statement.starts_with("COMMIT") && result == SQLITE_OK ? SQLITE_IOERR_FSYNC : result;
        }

    private:
        const std::shared_ptr<std::atomic<bool>> m_fail;
    };

    const std::shared_ptr<std::atomic<bool>> m_fail;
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
        return CreateOver(MakeInMemoryDatabase(), name, flags);
    }

    /// A new wallet "w" in `file`, whose database fails as `faults` say.
    std::shared_ptr<CWallet> CreateInFile(WalletFile& file)
    {
        return CreateOver(file.Open(true), "w", WALLET_FLAG_DESCRIPTORS);
    }

    /// A new wallet over `database`, which fails as `faults` say.
    std::shared_ptr<CWallet> CreateOver(std::unique_ptr<WalletDatabase> database, const std::string& wallet_name,
                                        uint64_t flags)
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        auto wallet{CWallet::Create(context, wallet_name,
                                    std::make_unique<::FaultyDatabase>(std::move(database), faults), flags,
                                    /*deferred_setup=*/false, error, warnings)};
        EXPECT_TRUE(wallet) << error.untranslated;
        return wallet;
    }

    /// The wallet that `file` holds, opened again.
    std::shared_ptr<CWallet> Load(WalletFile& file)
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        auto wallet{CWallet::LoadExisting(context, "w", file.Open(false), error, warnings)};
        EXPECT_TRUE(wallet) << error.untranslated;
        return wallet;
    }

    ArgsManager args;
    WalletContext context;
    std::string name;
    /// What the databases of the wallets made here refuse.
    std::shared_ptr<::FaultyDatabase::Switches> faults{std::make_shared<::FaultyDatabase::Switches>()};
};

} // namespace wallet
