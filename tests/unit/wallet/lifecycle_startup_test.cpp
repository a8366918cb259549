// The wallets' part in the node's start-up: checking -walletdir and -wallet, loading, and unloading at the end.

#include "interfaces/chain.h"
#include "interfaces/ui_signals.h"
#include "unit/support/temp_directory.h"
#include "unit/wallet/registry_fixture.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"
#include "wallet/load.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <string>
#include <vector>

namespace wallet {
namespace {

// Feeds wallet lists and directories into the start-up pair, VerifyWallets and then LoadWallets,
// and checks which wallets end up registered and what the user is told. Wallets are first made on
// disk and unloaded, so that a later load has to find them by the list alone. A list comes either
// from the forced settings, through SetWallets, or from the read-write settings, as the settings
// file would give it. Messages reach m_messages through the message box signal, where Told
// searches them.
class WalletStartup : public RegistryFixture
{
protected:
    ~WalletStartup() override
    {
        // Must come before the members go: the connected slot writes to m_messages through `this`,
        // and the signal outlives the fixture.
        m_messages_connection.disconnect();
        // gArgs is shared beyond this fixture, so a list or directory forced by one test would
        // otherwise reach the next one in the same process.
        gArgs.LockSettings([](common::Settings& settings) {
            settings.forced_values.erase("wallet");
            settings.forced_values.erase("walletdir");
        });
    }

    /// Makes a wallet on disk and unloads it again.
    void MakeWallet(const std::string& name)
    {
        DatabaseStatus status;
        bilingual_str error;
        std::shared_ptr<CWallet> wallet{Create(name, status, error, /*load_on_start=*/std::nullopt)};
        // A failed ASSERT returns from this helper only; the calling test goes on without the
        // wallet.
        ASSERT_TRUE(wallet) << error.untranslated;
        RemoveWallet(context, wallet, std::nullopt);
        // RemoveWallet is handed a shared pointer, so the wallet lives on while anyone holds it.
        // Moving the last local pointer in here lets the wait end, and the test can then load or
        // change the file.
        WaitForWalletRelease(std::move(wallet));
    }

    // Replaces the whole list on each call, which lets a loop try one name after another.
    void SetWallets(const std::vector<std::string>& names)
    {
        gArgs.LockSettings([&](common::Settings& settings) {
            JsonValue values{JsonValue::Array};
            for (const std::string& name : names) {
                values.Append(name);
            }
            settings.forced_values["wallet"] = values;
        });
    }

    /// Whether the user was told something that contains `text`.
    bool Told(const std::string& text) const
    {
        return std::ranges::any_of(m_messages,
                                   [&](const std::string& message) { return message.find(text) != std::string::npos; });
    }

    // Declared before the connection, so that it exists before the slot can run.
    std::vector<std::string> m_messages;
    const qznsignals::connection m_messages_connection{g_ui_signals.ThreadSafeMessageBox.connect(
        [this](const bilingual_str& message, uint32_t) { m_messages.push_back(message.untranslated); })};
};

TEST_F(WalletStartup, OneWalletUnderTwoSpellingsIsWarnedOfAndLoadedOnce)
{
    MakeWallet("x");
    // The first three entries all lead to the directory "x". The first is kept and the next two
    // are reported as duplicates; "missing" is only skipped, so verification still succeeds.
    SetWallets({"x", (m_wallet_dir / "x").string(), "x/", "missing"});
    ASSERT_TRUE(VerifyWallets(context));
    EXPECT_TRUE(Told("Ignoring duplicate -wallet " + (m_wallet_dir / "x").string() + "."));
    EXPECT_TRUE(Told("Ignoring duplicate -wallet x/."));
    EXPECT_TRUE(Told("Skipping -wallet path that doesn't exist."));

    ASSERT_TRUE(LoadWallets(context));
    ASSERT_EQ(GetWallets(context).size(), 1U);
    EXPECT_EQ(GetWallets(context).front()->GetName(), "x");
}

TEST_F(WalletStartup, AnEntryListedWithASeparatorAtItsEndLoadsByTheNameWithoutItAndIsMarkedAndUnmarkedByIt)
{
    MakeWallet("x");
    MakeWallet("y");
    std::vector<bilingual_str> warnings;
    gArgs.LockSettings([&](common::Settings& settings) {
        JsonValue listed{JsonValue::Array};
        listed.Append("x/");
        // For y the listed path ends in two separators. The loaded wallet's name is the full path
        // without them, not the short "y".
        listed.Append((m_wallet_dir / "y").string() + "//");
        settings.rw_settings["wallet"] = listed;
    });
    // Marked again under its name, it is listed already.
    UpdateLoadOnStartupSetting(*m_chain, "x", /*load_on_start=*/true, warnings);
    // A size of 3 would mean that "x" was not recognised in "x/" and was added beside it.
    ASSERT_EQ(m_chain->getRwSetting("wallet").size(), 2U);
    ASSERT_TRUE(VerifyWallets(context)) << (m_messages.empty() ? "" : m_messages.front());
    ASSERT_TRUE(LoadWallets(context));
    std::vector<std::string> loaded;
    for (const auto& wallet : GetWallets(context))
        loaded.push_back(wallet->GetName());
    EXPECT_EQ(loaded, (std::vector<std::string>{"x", (m_wallet_dir / "y").string()}));

    // Unmarked by its name, the entry goes, and the other stays as the user wrote it.
    UpdateLoadOnStartupSetting(*m_chain, "x", /*load_on_start=*/false, warnings);
    // Both updates append to the same vector, so this covers the marking as well as the unmarking.
    EXPECT_TRUE(warnings.empty());
    const JsonValue left{m_chain->getRwSetting("wallet")};
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left.GetValues().front().GetString(), (m_wallet_dir / "y").string() + "//");
}

TEST_F(WalletStartup, AWalletMarkedToLoadOnStartUpLoadsAtTheNextStart)
{
    MakeWallet("later");
    MakeWallet("kept");
    std::vector<bilingual_str> warnings;
    UpdateLoadOnStartupSetting(*m_chain, "kept", /*load_on_start=*/true, warnings);
    ASSERT_TRUE(warnings.empty());

    // As a node that starts again reads its settings file.
    gArgs.LockSettings([](common::Settings& settings) { settings.rw_settings.clear(); });
    std::vector<std::string> errors;
    // The list in memory was just emptied, so "kept" can only come back from the file that
    // UpdateLoadOnStartupSetting wrote. "later" was made without a mark and stays unloaded.
    ASSERT_TRUE(gArgs.ReadSettingsFile(&errors));
    ASSERT_TRUE(VerifyWallets(context));
    ASSERT_TRUE(LoadWallets(context));
    ASSERT_EQ(GetWallets(context).size(), 1U);
    EXPECT_EQ(GetWallets(context).front()->GetName(), "kept");
}

TEST_F(WalletStartup, WithoutAnyListTheDefaultWalletLoadsWhenItExists)
{
    // With no list and no default wallet, both steps succeed and register nothing: a node may
    // start without wallets.
    ASSERT_TRUE(VerifyWallets(context));
    ASSERT_TRUE(LoadWallets(context));
    EXPECT_TRUE(GetWallets(context).empty());

    // The default wallet's file lies in the wallets directory itself.
    MakeWallet("d");
    fs::rename(m_wallet_dir / "d" / "wallet.dat", m_wallet_dir / "wallet.dat");
    ASSERT_TRUE(VerifyWallets(context));
    ASSERT_TRUE(LoadWallets(context));
    ASSERT_EQ(GetWallets(context).size(), 1U);
    // The default wallet's name is the empty string, although its file was made under "d".
    EXPECT_EQ(GetWallets(context).front()->GetName(), "");
    // Only in memory: the settings file is not written for it.
    EXPECT_FALSE(fs::exists(m_wallet_dir / "settings.json"));
}

TEST_F(WalletStartup, AWalletsDirectoryThatCannotHoldWalletsStopsStartUp)
{
    const TempDirectory elsewhere;
    std::ofstream{elsewhere / "file"} << "x";
    for (const auto& [walletdir, message] : std::vector<std::pair<std::string, std::string>>{
             {(elsewhere / "absent").string(), "does not exist"},
             {(elsewhere / "file").string(), "is not a directory"},
         }) {
        gArgs.ForceSetArg("-walletdir", walletdir);
        EXPECT_FALSE(VerifyWallets(context)) << walletdir;
        // Messages pile up over the rows, but each expected text contains its own path, so an
        // earlier row's message cannot satisfy a later one.
        EXPECT_TRUE(Told("Specified -walletdir \"" + walletdir + "\" " + message)) << walletdir;
    }

    // A usable one is settled to its canonical form.
    fs::create_directories(elsewhere / "wallets");
    fs::create_symlink(elsewhere / "wallets", elsewhere / "link");
    gArgs.ForceSetArg("-walletdir", (elsewhere / "link").string());
    ASSERT_TRUE(VerifyWallets(context));
    // The argument itself now holds the link's target. The expected side is made canonical too, as
    // the temporary directory may itself lie behind a link.
    EXPECT_EQ(gArgs.GetPathArg("-walletdir"), fs::canonical(elsewhere / "wallets"));
}

TEST_F(WalletStartup, AValueThatIsNoNameStopsStartUp)
{
    gArgs.LockSettings([](common::Settings& settings) {
        JsonValue values{JsonValue::Array};
        // A number in the list where a string is needed.
        values.Append(JsonValue{int64_t{1}});
        settings.forced_values["wallet"] = values;
    });
    EXPECT_FALSE(VerifyWallets(context));
    // Loading refuses the value by itself as well, and does not rely on its caller having stopped
    // after the failed check.
    EXPECT_FALSE(LoadWallets(context));
    EXPECT_TRUE(Told("Invalid value detected for '-wallet' or '-nowallet'."));
}

TEST_F(WalletStartup, ADamagedWalletsReasonEndsItsSentenceBeforeItsFileIsNamed)
{
    MakeWallet("garbled");
    MakeWallet("foreign");
    // Every page after the first overwritten, which the database finds malformed, and a file that is no wallet.
    const fs::path garbled{m_wallet_dir / "garbled" / "wallet.dat"};
    {
        const auto size{fs::file_size(garbled)};
        std::fstream file{garbled, std::ios::in | std::ios::out | std::ios::binary};
        // Opening with both in and out keeps the content, and writing starts after the first 4096
        // bytes, so the header stays and the size does not change: a file of 20480 bytes gets
        // 16384 bytes of 'x'. The file must be larger than 4096 bytes, or the unsigned subtraction
        // would wrap.
        file.seekp(4096);
        file << std::string(size - 4096, 'x');
    }
    std::ofstream{m_wallet_dir / "foreign" / "wallet.dat", std::ios::trunc} << "not a wallet";
    // Each ending carries the full stop and the space, so the search succeeds only where the
    // reason is closed directly before "Its file is".
    for (const auto& [name, reason_end] : std::vector<std::pair<std::string, std::string>>{
             {"garbled", "malformed. "},
             {"foreign", "format. "},
         }) {
        m_messages.clear();
        SetWallets({name});
        // The damage may show at either step, so the test asks only that the two do not both
        // succeed; loading is tried only after a passed check.
        EXPECT_FALSE(VerifyWallets(context) && LoadWallets(context)) << name;
        const std::string file_named{"Its file is \"" + PathToUtf8String(m_wallet_dir / name / "wallet.dat") + "\""};
        EXPECT_TRUE(Told(reason_end + file_named)) << name << ": " << (m_messages.empty() ? "" : m_messages.back());
    }
}

} // namespace
} // namespace wallet
