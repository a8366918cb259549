#pragma once

#include "unit/support/wallet_fixture.h"
#include "util/translation.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// A new descriptor wallet of that name, made as `createwallet` makes one, in the fixture's wallets directory and
/// loaded. Null when it could not be made; the test then fails with the reason.
inline std::shared_ptr<wallet::CWallet> CreateStoredWallet(WalletFixture& node, const std::string& name)
{
    wallet::DatabaseOptions options;
    options.require_create = true;
    options.create_flags = wallet::WALLET_FLAG_DESCRIPTORS;
    wallet::DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto made{wallet::CreateWallet(node.wallet_context, name, {}, options, status, error, warnings)};
    EXPECT_TRUE(made) << error.untranslated;
    return made;
}
