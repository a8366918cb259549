/*
 * Checks how a wallet RPC call gets from its endpoint and arguments to a wallet name, and which
 * numeric code the caller sees when a step fails. RequestAt builds a request that holds just an
 * endpoint, and ErrorCode turns a thrown JSON error object into its code, so that refusals compare
 * as plain numbers. No wallet is created here: names, labels, paths and load statuses are passed
 * in directly.
 */
#include "rpc/request.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/rpc/util.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace wallet {
namespace {

/// The code of the error object that `call` throws, or nothing when it throws none.
std::optional<int> ErrorCode(const std::function<void()>& call)
{
    // An exception of another type is not caught here and fails the test, so an empty result means
    // that the call returned.
    try {
        call();
    } catch (const JsonValue& error) {
        return error["code"].GetInt<int>();
    }
    return std::nullopt;
}

JSONRPCRequest RequestAt(std::string uri)
{
    JSONRPCRequest request;
    request.uri = std::move(uri);
    return request;
}

TEST(WalletRpcUtil, OnlyTheExactPrefixNamesAWalletAndTheRestIsPercentDecoded)
{
    // No name and the empty name differ: "/" yields nothing, "/wallet/" yields "". An escape cut
    // short, as in "ab%2", stays as it is, and a plus sign does not become a space.
    const struct {
        std::string uri;
        std::optional<std::string> name;
    } cases[]{
        {"/", std::nullopt},      {"/wallet", std::nullopt}, {"/WALLET/a", std::nullopt}, {"/wallet/", ""},
        {"/wallet/a%20b", "a b"}, {"/wallet/a%2Fb", "a/b"},  {"/wallet/a+b", "a+b"},      {"/wallet/ab%2", "ab%2"},
    };
    for (const auto& [uri, name] : cases)
        EXPECT_EQ(GetEndpointWalletName(RequestAt(uri)), name) << uri;
}

TEST(WalletRpcUtil, TheEndpointAndTheArgumentMustAgreeByteForByte)
{
    // The endpoint is decoded before the comparison, so a%20b agrees with the argument "a b".
    EXPECT_EQ(GetWalletNameFromRequest(RequestAt("/wallet/a%20b"), "a b"), "a b");
    EXPECT_EQ(GetWalletNameFromRequest(RequestAt("/wallet/w"), std::nullopt), "w");
    EXPECT_EQ(GetWalletNameFromRequest(RequestAt("/"), "w"), "w");
    EXPECT_EQ(ErrorCode([] { GetWalletNameFromRequest(RequestAt("/wallet/w"), "W"); }), -8);
    EXPECT_EQ(ErrorCode([] { GetWalletNameFromRequest(RequestAt("/"), std::nullopt); }), -8);
}

TEST(WalletRpcUtil, ARequestWithoutAContextOrAWalletFails)
{
    // A missing context is an internal error, -32603; a context that holds no wallet gives -18,
    // whether the endpoint names nothing or the empty name.
    EXPECT_EQ(ErrorCode([] { GetWalletForJSONRPCRequest(RequestAt("/")); }), -32603);
    WalletContext context;
    JSONRPCRequest request{RequestAt("/")};
    request.context = &context;
    EXPECT_EQ(ErrorCode([&] { GetWalletForJSONRPCRequest(request); }), -18);
    request.uri = "/wallet/";
    EXPECT_EQ(ErrorCode([&] { GetWalletForJSONRPCRequest(request); }), -18);
}

TEST(WalletRpcUtil, LabelsAreAnyTextButTheSingleAsterisk)
{
    EXPECT_EQ(LabelFromValue(JsonValue{}), "");
    EXPECT_EQ(LabelFromValue(""), "");
    EXPECT_EQ(LabelFromValue("**"), "**");
    EXPECT_EQ(ErrorCode([] { LabelFromValue("*"); }), -11);
    EXPECT_THROW(LabelFromValue(JsonValue{5}), JsonValue::type_error);
}

TEST(WalletRpcUtil, EachFailedLoadGetsTheCodeOfItsStatus)
{
    // SUCCESS throws as well, with -4, so the function belongs only after a load that failed.
    const struct {
        DatabaseStatus status;
        int code;
    } cases[]{
        {DatabaseStatus::SUCCESS, -4},
        {DatabaseStatus::FAILED_BAD_PATH, -4},
        {DatabaseStatus::FAILED_BAD_FORMAT, -18},
        {DatabaseStatus::FAILED_LEGACY_DISABLED, -18},
        {DatabaseStatus::FAILED_ALREADY_LOADED, -35},
        {DatabaseStatus::FAILED_ALREADY_EXISTS, -36},
        {DatabaseStatus::FAILED_NOT_FOUND, -18},
        {DatabaseStatus::FAILED_CREATE, -4},
        {DatabaseStatus::FAILED_LOAD, -4},
        {DatabaseStatus::FAILED_VERIFY, -4},
        {DatabaseStatus::FAILED_ENCRYPT, -16},
        {DatabaseStatus::FAILED_INVALID_BACKUP_FILE, -8},
        {DatabaseStatus::FAILED_NEW_UNNAMED, -8},
    };
    for (const auto& [status, code] : cases) {
        EXPECT_EQ(ErrorCode([&] { ThrowWalletLoadError(nullptr, status, Untranslated("why")); }), code)
            << static_cast<int>(status);
    }
}

TEST(WalletRpcUtil, PathsMustBeWellFormedUtf8)
{
    EXPECT_EQ(PathFromUtf8Arg("wallets/\xc3\xa9t\xc3\xa9 \xf0\x9f\x92\xb0"), fs::path{"wallets/été 💰"});
    // One bad byte is enough: the valid letters around it in the last case do not save the path.
    for (const std::string bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "a\xffz"}) {
        EXPECT_EQ(ErrorCode([&] { PathFromUtf8Arg(bad); }), -1) << bad.size();
    }
}

} // namespace
} // namespace wallet
