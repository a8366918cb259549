/*
 * Gives GUI tests a wallet loader with no wallet system behind it: start-up calls succeed without
 * doing anything, calls that would create or open a wallet return an error, and `wallets` sets how
 * many mocks getWallets() hands out.
 */
#pragma once

#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "unit/qt/mock_wallet.h"
#include "util/translation.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

/// A wallet loader that reports `wallets` stand-in wallets loaded, which is all that the send page asks of it, and
/// refuses everything else.
class QuietWalletLoader : public interfaces::WalletLoader
{
public:
    void registerRpcs() override {}
    bool verify() override { return true; }
    bool load() override { return true; }
    bool start(CScheduler&) override { return true; }
    void stop() override {}
    void setMockTime(int64_t) override {}
    void schedulerMockForward(std::chrono::seconds) override {}
    util::Result<std::unique_ptr<interfaces::Wallet>> createWallet(const std::string&, const SecureString&, uint64_t,
                                                                   std::vector<bilingual_str>&) override
    {
        // The refusal is an error value, not an exception, so a caller takes its ordinary failure
        // path.
        return util::Error{Untranslated("not here")};
    }
    util::Result<std::unique_ptr<interfaces::Wallet>> loadWallet(const std::string&,
                                                                 std::vector<bilingual_str>&) override
    {
        return util::Error{Untranslated("not here")};
    }
    std::string getWalletDir() override { return {}; }
    util::Result<std::unique_ptr<interfaces::Wallet>> restoreWallet(const fs::path&, const std::string&,
                                                                    std::vector<bilingual_str>&, bool) override
    {
        return util::Error{Untranslated("not here")};
    }
    util::Result<interfaces::WalletMigrationResult> migrateWallet(const std::string&, const SecureString&,
                                                                  bool) override
    {
        return util::Error{Untranslated("not here")};
    }
    bool isEncrypted(const std::string&) override { return false; }
    std::vector<std::pair<std::string, std::string>> listWalletDir() override { return {}; }
    std::vector<std::unique_ptr<interfaces::Wallet>> getWallets() override
    {
        // Each call builds new mocks, which the caller owns, so wallets from two calls are never
        // the same objects. A count of zero or less gives an empty list. NiceMock keeps calls
        // without expectations from printing warnings.
        std::vector<std::unique_ptr<interfaces::Wallet>> list;
        for (int i = 0; i < wallets; ++i)
            list.push_back(std::make_unique<testing::NiceMock<interfaces::MockWallet>>());
        return list;
    }
    // The callback is dropped, so no load is ever announced; the null handler leaves the caller
    // nothing to disconnect.
    std::unique_ptr<interfaces::Handler> handleLoadWallet(LoadWalletFn) override { return nullptr; }
    // Null, so it must not be dereferenced.
    wallet::WalletContext* context() override { return nullptr; }

    // Read at each getWallets() call, so a test may change it in between.
    int wallets{0};
};
