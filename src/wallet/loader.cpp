#include "interfaces/wallet.h"

#include "common/args.h"
#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "logging/log.h"
#include "rpc/errors.h"
#include "rpc/method.h"
#include "rpc/table.h"
#include "util/check.h"
#include "util/format.h"
#include "util/scheduler.h"
#include "util/time.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"
#include "wallet/load.h"
#include "wallet/migration.h"
#include "wallet/rpc/commands.h"
#include "wallet/wallet.h"

#include <functional>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace node {
struct NodeContext;
} // namespace node

namespace wallet {
namespace {

/// The sentence of a loaded wallet whose commit, which its file may hold, stops the node; none while none does.
std::optional<std::string> NodeStopsForAWallet(WalletContext& context)
{
    for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
        if (std::optional<std::string> stops{wallet->NodeStopsAfterCommit()}) return stops;
    }
    return std::nullopt;
}

/// Runs a wallet command. Its answer, given while a wallet's commit stops the node, says so: an error after its own
/// words, where they do not say it yet, and a success as an error that says it and what the command answered, which
/// it had done; no caller takes the answer for one of a node that goes on. A command that handed the node a payment
/// first waits until the wallet that paid has taken the node's events of it, whose commits may be the ones that stop
/// it; it waits for no other wallet, which may hold its lock for as long as it likes.
bool RunCommand(WalletContext& context, const CRPCCommand& command, const JSONRPCRequest& request, JsonValue& result,
                bool last_handler)
{
    WalletsWhosePaymentsTheNodeTook paid;
    const auto settled{[&] {
        for (const std::string& name : paid.Names()) {
            if (const std::shared_ptr<CWallet> wallet{GetWallet(context, name)}) {
                context.chain->waitForClientNotifications(*wallet);
            }
        }
        return NodeStopsForAWallet(context);
    }};
    const auto with{[](std::string message, const std::string& stops) {
        if (message.find(NODE_STOPS) != std::string::npos) return message;
        if (message.empty()) return stops;
        return message + (message.ends_with('.') ? " " : ". ") + stops;
    }};
    bool handled{false};
    try {
        handled = command.actor(request, result, last_handler);
    } catch (const JsonValue& error) {
        const std::optional<std::string> stops{settled()};
        if (!stops || !error.IsObject() || !error["code"].IsNumber() || !error["message"].IsString()) throw;
        throw JSONRPCErrorObject(error["code"].GetInt<int32_t>(), with(error["message"].GetString(), *stops));
    } catch (const HelpResult&) {
        throw;
    } catch (const JsonValue::type_error&) {
        throw;
    } catch (const std::exception& failure) {
        const std::optional<std::string> stops{settled()};
        if (!stops) throw;
        throw std::runtime_error{with(failure.what(), *stops)};
    }
    if (!handled) return false;
    if (const std::optional<std::string> stops{settled()};
        stops && result.Write().find(NODE_STOPS) == std::string::npos) {
        throw JSONRPCErrorObject(
            RPC_WALLET_ERROR,
            strprintf("%s The command had done what it was asked, and answered %s.", *stops, result.Write()));
    }
    return true;
}

class WalletLoaderImpl final : public interfaces::WalletLoader
{
public:
    WalletLoaderImpl(interfaces::Chain& chain, ArgsManager& args)
    {
        m_context.chain = &chain;
        m_context.args = &args;
    }
    ~WalletLoaderImpl() override
    {
        UnloadWallets(m_context);
        // The registrations go before the copies they forward to.
        m_rpc_handlers.clear();
        m_rpc_commands.clear();
    }

    void registerRpcs() override
    {
        for (const CRPCCommand& command : GetWalletRPCCommands()) {
            CRPCCommand& copy{m_rpc_commands.emplace_back(
                command.category, command.name,
                [this, &command](const JSONRPCRequest& request, JsonValue& result, bool last_handler) {
                    JSONRPCRequest wallet_request{request};
                    wallet_request.context = &m_context;
                    const auto* const* node{std::any_cast<node::NodeContext*>(&request.context)};
                    wallet_request.node_context = node ? *node : static_cast<node::NodeContext*>(nullptr);
                    // A command's answer tells of a full disk only when one of its own writes found it so.
                    const WalletCallMark call;
                    return RunCommand(m_context, command, wallet_request, result, last_handler);
                },
                command.arg_names, command.unique_id)};
            copy.factory = command.factory;
            m_rpc_handlers.emplace_back(m_context.chain->handleRpc(copy));
        }
    }
    bool verify() override { return VerifyWallets(m_context); }
    bool load() override { return LoadWallets(m_context); }
    bool start(CScheduler& scheduler) override
    {
        m_context.scheduler = &scheduler;
        return StartWallets(m_context);
    }
    void stop() override { UnloadWallets(m_context); }
    void setMockTime(int64_t seconds) override { SetMockTime(std::chrono::seconds{seconds}); }
    void schedulerMockForward(std::chrono::seconds delta_seconds) override
    {
        Assert(m_context.scheduler)->AdvanceMockTime(delta_seconds);
    }

    util::Result<std::unique_ptr<interfaces::Wallet>> createWallet(const std::string& name,
                                                                   const SecureString& passphrase,
                                                                   uint64_t wallet_creation_flags,
                                                                   std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options{ArgumentOptions()};
        options.require_create = true;
        options.create_flags = wallet_creation_flags;
        options.create_passphrase = passphrase;
        return Interface([&](DatabaseStatus& status, bilingual_str& error) {
            return CreateWallet(m_context, name, /*load_on_start=*/true, options, status, error, warnings);
        });
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWallet(const std::string& name,
                                                                 std::vector<bilingual_str>& warnings) override
    {
        DatabaseOptions options{ArgumentOptions()};
        options.require_existing = true;
        return Interface([&](DatabaseStatus& status, bilingual_str& error) {
            return LoadWallet(m_context, name, /*load_on_start=*/true, options, status, error, warnings);
        });
    }
    std::string getWalletDir() override { return PathToUtf8String(GetWalletDir()); }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWallet(const fs::path& backup_file,
                                                                    const std::string& wallet_name,
                                                                    std::vector<bilingual_str>& warnings,
                                                                    bool load_after_restore) override
    {
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<interfaces::Wallet> wallet;
        try {
            wallet = MakeWallet(m_context, RestoreWallet(m_context, backup_file, wallet_name, /*load_on_start=*/true,
                                                         status, error, warnings, load_after_restore,
                                                         /*allow_unnamed=*/false));
        } catch (const StopRequested& stop) {
            return StopAnswer(stop);
        }
        if (!error.untranslated.empty()) return util::Error{error};
        return wallet;
    }
    util::Result<interfaces::WalletMigrationResult> migrateWallet(const std::string& name,
                                                                  const SecureString& passphrase, bool load) override
    {
        try {
            util::Result<MigrationResult> migrated{MigrateLegacyToDescriptor(name, passphrase, m_context, load)};
            if (!migrated) return util::Error{migrated.error()};
            return interfaces::WalletMigrationResult{
                .wallet = MakeWallet(m_context, migrated->wallet),
                .watchonly_wallet_name = migrated->watchonly_wallet_name,
                .solvables_wallet_name = migrated->solvables_wallet_name,
                .backup_path = migrated->backup_path,
                .warnings = migrated->warnings,
            };
        } catch (const StopRequested& stop) {
            return StopAnswer(stop);
        }
    }
    bool isEncrypted(const std::string& wallet_name) override
    {
        for (const std::shared_ptr<CWallet>& wallet : GetWallets(m_context)) {
            if (wallet->GetName() == WalletNameOf(wallet_name)) return wallet->HasEncryptionKeys();
        }
        DatabaseOptions options;
        options.require_existing = true;
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(wallet_name, options, status, error)};
        if (!database && status == DatabaseStatus::FAILED_LEGACY_DISABLED) {
            options.require_format = DatabaseFormat::BERKELEY_RO;
            error.clear();
            database = OpenWalletDatabase(wallet_name, options, status, error);
        }
        if (!database) return false;
        return WalletBatch{*database}.IsEncrypted();
    }
    std::vector<std::pair<std::string, std::string>> listWalletDir() override
    {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& [path, format] : ListDatabases(GetWalletDir())) {
            result.emplace_back(PathToUtf8String(path), format);
        }
        return result;
    }
    std::vector<std::unique_ptr<interfaces::Wallet>> getWallets() override
    {
        std::vector<std::unique_ptr<interfaces::Wallet>> result;
        for (const std::shared_ptr<CWallet>& wallet : GetWallets(m_context)) {
            result.push_back(MakeWallet(m_context, wallet));
        }
        return result;
    }
    std::unique_ptr<interfaces::Handler> handleLoadWallet(LoadWalletFn fn) override
    {
        return HandleLoadWallet(m_context, std::move(fn));
    }
    WalletContext* context() override { return &m_context; }

private:
    DatabaseOptions ArgumentOptions() const
    {
        DatabaseOptions options;
        ReadWalletDatabaseArgs(*m_context.args, options);
        return options;
    }

    /// The interface of the wallet that `open` creates or loads, or its error.
    util::Result<std::unique_ptr<interfaces::Wallet>>
    Interface(const std::function<std::shared_ptr<CWallet>(DatabaseStatus&, bilingual_str&)>& open)
    {
        DatabaseStatus status;
        bilingual_str error;
        std::unique_ptr<interfaces::Wallet> wallet;
        try {
            wallet = MakeWallet(m_context, open(status, error));
        } catch (const StopRequested& stop) {
            return StopAnswer(stop);
        }
        if (!wallet) return util::Error{error};
        return wallet;
    }

    /// What the GUI, which runs these on a thread of its own and knows only answers, is told of a call that the stop
    /// of the node ended. The GUI asks nothing of the user once the node stops.
    static util::Error StopAnswer(const StopRequested& stop)
    {
        LogInfo("A wallet call of the GUI ended as the node stops");
        return util::Error{Untranslated(stop.what())};
    }

    WalletContext m_context;
    /// A list, so that a copy never moves while its registration forwards to it.
    std::list<CRPCCommand> m_rpc_commands;
    std::vector<std::unique_ptr<interfaces::Handler>> m_rpc_handlers;
};

} // namespace

std::unique_ptr<interfaces::WalletLoader> MakeWalletLoader(interfaces::Chain& chain, ArgsManager& args)
{
    return std::make_unique<WalletLoaderImpl>(chain, args);
}

} // namespace wallet
