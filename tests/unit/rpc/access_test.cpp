/*
 * Checks how RPC callers are let in: by user and password, by a per-user list of methods, and by a
 * cookie file. The credential and allow list tests build their own objects and feed them strings.
 * The cookie tests go through the global gArgs and a real temporary directory, so each sets its
 * own cookie path before generating anything.
 */
#include "rpc/access.h"

#include "rpc/cookie.h"
#include "unit/support/command_line.h"
#include "unit/support/temp_directory.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

std::string Basic(std::string_view pair)
{
    return "Basic " + Base64Encode(pair);
}

// Both options are registered first so that the parser knows them. The parser object dies on
// return, so the lists must not depend on it afterwards.
RPCAllowLists AllowLists(const std::vector<std::string>& arguments)
{
    ArgsManager args;
    args.AddHiddenArgs({"-rpcwhitelist", "-rpcwhitelistdefault"});
    EXPECT_EQ(ParseCommandLine(args, arguments), "");
    return RPCAllowLists{args};
}

TEST(RpcCredentials, AdmitOnlyTheRightUserWithTheRightPassword)
{
    RPCCredentials credentials;
    credentials.AddPassword("alice", "pass:word");
    // The salt, the password and the digest are the second case of RFC 4231.
    ASSERT_TRUE(credentials.AddHashed("bob:Jefe$5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));

    // The pair splits at its first colon, giving alice and pass:word, and the trailing space is
    // tolerated.
    EXPECT_EQ(credentials.Authorize(Basic("alice:pass:word") + " "), "alice");
    EXPECT_EQ(credentials.Authorize(Basic("bob:what do ya want for nothing?")), "bob");
    for (const std::string& header : {Basic("bob:pass:word"), Basic("alicealice:pass:word"), Basic("alice:"),
                                      Basic("alice"), Basic(""), "b" + Basic("alice:pass:word").substr(1)}) {
        EXPECT_EQ(credentials.Authorize(header), std::nullopt) << header;
    }
    // In turn: a colon too many, no dollar sign, a dollar sign too many, no colon.
    for (const char* entry : {"a:b:c$d", "a:b", "a:b$c$d", "b$c"}) {
        EXPECT_FALSE(credentials.AddHashed(entry)) << entry;
    }
}

TEST(RpcAllowLists, IntersectAndShutOutUnlistedUsersByDefault)
{
    // Repeated entries for a user narrow the list: {x, y} and {y, z} leave a only y. Without a
    // colon, b is listed with no methods.
    const RPCAllowLists lists{AllowLists({"-rpcwhitelist=a:x, y", "-rpcwhitelist=a:y,z", "-rpcwhitelist=b"})};
    EXPECT_TRUE(lists.MayCall("a", "y"));
    EXPECT_FALSE(lists.MayCall("a", "x") || lists.MayCall("a", "z") || lists.MayCall("b", "y"));
    EXPECT_TRUE(lists.IsShutOut("c"));
    EXPECT_TRUE(AllowLists({"-rpcwhitelist=a:x", "-rpcwhitelistdefault=0"}).MayCall("c", "y"));
    EXPECT_TRUE(AllowLists({"-rpcwhitelistdefault=1"}).IsShutOut("c"));
}

TEST(RpcCookie, IsPrivateEvenOverAStaleFileAndGoesAtTheEnd)
{
    const TempDirectory directory;
    const fs::path path{directory / "cookie"};
    gArgs.ForceSetArg("-rpccookiefile", path.string());
    // A leftover with open permissions sits at the temporary name; reusing it with its mode would
    // fail the rw------- check below.
    ASSERT_TRUE(WriteBinaryFileContents(directory / "cookie.tmp", "stale"));
    fs::permissions(directory / "cookie.tmp", fs::perms::all);

    std::string user;
    std::string password;
    std::string cookie;
    ASSERT_EQ(GenerateAuthCookie(std::nullopt, user, password), AuthCookieResult::Succeeded);
    EXPECT_EQ(FormatPermissions(fs::status(path).permissions()), "rw-------");
    ASSERT_EQ(GenerateAuthCookie(ParsePermissionSetting("group"), user, password), AuthCookieResult::Succeeded);
    EXPECT_EQ(FormatPermissions(fs::status(path).permissions()), "rw-r-----");
    ASSERT_EQ(ReadAuthCookie(cookie), AuthCookieResult::Succeeded);
    EXPECT_EQ(cookie, "__cookie__:" + password);
    EXPECT_EQ(password.size(), 64U);

    DeleteAuthCookie();
    EXPECT_EQ(ReadAuthCookie(cookie), AuthCookieResult::Failed);
}

TEST(RpcCookie, IsNotTakenForWrittenWhenTheWriteFails)
{
    const TempDirectory directory;
    const fs::path path{directory / "cookie"};
    gArgs.ForceSetArg("-rpccookiefile", path.string());

    // A file size limit shorter than the cookie lets the file be created but not filled.
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const rlimit small_limit{10, old_limit.rlim_max};
    // By default SIGXFSZ ends the process; when it is ignored, the oversized write returns an
    // error instead.
    const auto old_handler{std::signal(SIGXFSZ, SIG_IGN)};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
    std::string user{"unchanged"};
    std::string password{"unchanged"};
    const AuthCookieResult result{GenerateAuthCookie(std::nullopt, user, password)};
    // The limit covers the whole process, so it is lifted before any check can write output.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, AuthCookieResult::Failed);
    EXPECT_EQ(user + password, "unchangedunchanged");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(directory / "cookie.tmp"));
}

} // namespace
