/*
 * Runs ExternalSigner against a real child process, a small shell script, and checks both what the
 * script received and what is made of its reply. A test sets the reply with Answer before a call
 * and reads Request after it. Each run overwrites the request file, so it shows just the latest
 * call, and an unchanged one means that the signer was not started.
 */
#include "common/external_signer.h"

#include "psbt/psbt.h"
#include "unit/support/descriptors.h"
#include "unit/support/temp_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

/// A shell script as the signer: it notes how it was called and prints a prepared answer.
class ScriptedSigner : public testing::Test
{
protected:
    ScriptedSigner()
    {
        // The sh delimiter is needed because the script itself contains a parenthesis followed by
        // a quote. A bar ends each argument, which keeps their boundaries visible. The unnamed
        // stream closes the file at the end of the statement, before the script can be run.
        std::ofstream{m_dir / "signer"} << R"sh(cd "$(dirname "$0")"; printf '%s|' "$@" > request
            if [ "$1" = --stdin ]; then cat >> request; fi; cat answer)sh";
    }

    // Started through the shell, so the file needs no execute permission.
    std::string Command() const { return "/bin/sh " + (m_dir / "signer").string(); }
    void Answer(const std::string& json) { std::ofstream{m_dir / "answer"} << json << '\n'; }
    std::string Request() const
    {
        std::ifstream file{m_dir / "request"};
        return {std::istreambuf_iterator<char>{file}, {}};
    }

    std::vector<ExternalSigner> Enumerate(const std::string& answer)
    {
        Answer(answer);
        std::vector<ExternalSigner> signers;
        ExternalSigner::Enumerate(Command(), signers, "regtest");
        return signers;
    }

    TempDirectory m_dir;
};

TEST_F(ScriptedSigner, ListsEachDeviceOnceAndAddressesIt)
{
    // The repeated fingerprint is dropped, and an error of null counts as no error.
    const auto signers{Enumerate(
        R"([{"fingerprint":"00000001","model":"one"},{"fingerprint":"00000001"},{"fingerprint":"00000002","error":null}])")};
    EXPECT_EQ(Request(), "enumerate|");
    ASSERT_EQ(signers.size(), 2U);
    EXPECT_EQ(signers[0].m_name, "one");
    // The descriptor has to arrive as one argument, with its quote, spaces and $(x) untouched by
    // any shell.
    signers[1].DisplayAddress("pk($(x) ')");
    EXPECT_EQ(Request(), "--fingerprint|00000002|--chain|regtest|displayaddress|--desc|pk($(x) ')|");
    signers[0].GetDescriptors(3);
    EXPECT_EQ(Request(), "--fingerprint|00000001|--chain|regtest|getdescriptors|--account|3|");
}

TEST_F(ScriptedSigner, RefusesBadLists)
{
    const std::pair<const char*, const char*> cases[]{
        {"{}", "expected array of signers"},
        {R"([{"error":"locked"}])", "' error: locked"},
        {"[1]", "missing signer fingerprint"},
        {R"([{"fingerprint":"0000000g"}])", "must be 8 hex characters"},
    };
    for (const auto& test : cases) {
        EXPECT_THAT([&] { Enumerate(test.first); },
                    testing::ThrowsMessage<std::runtime_error>(testing::EndsWith(test.second)));
    }
}

TEST_F(ScriptedSigner, SignsOnlyWhatNamesIt)
{
    const ExternalSigner signer{Enumerate(R"([{"fingerprint":"00000001"}])").at(0)};
    CMutableTransaction tx;
    tx.vin.emplace_back();
    PartiallySignedTransaction psbt{tx, 0};
    std::string error;
    EXPECT_FALSE(signer.SignTransaction(psbt, error));
    EXPECT_THAT(error, testing::StartsWith("Signer fingerprint 00000001 does not match any of the inputs:\n"));
    // Still the request from the enumeration: with no matching fingerprint in the inputs, the
    // signer is not run.
    EXPECT_EQ(Request(), "enumerate|");

    // The bytes 0, 0, 0, 1 spell the fingerprint 00000001, so from here on the signer is asked.
    psbt.inputs[0].hd_keypaths[SmallKey(1).GetPubKey()].fingerprint = {0, 0, 0, 1};
    const std::pair<const char*, const char*> failures[]{
        {R"({"error":"declined","psbt":""})", "declined"},
        {R"({"psbt":1})", "Unexpected result from signer"},
        {R"({"psbt":"?"})", "TX decode failed invalid base64"},
    };
    for (const auto& [answer, message] : failures) {
        Answer(answer);
        EXPECT_FALSE(signer.SignTransaction(psbt, error));
        EXPECT_EQ(error, message);
    }
    // The transaction travels through standard input, not as an argument. It also equals psbt
    // after three failures, so those left it unchanged.
    EXPECT_EQ(Request(), "--stdin|--fingerprint|00000001|--chain|regtest|signtx " + EncodePsbtBase64(psbt));

    PartiallySignedTransaction finished{psbt};
    // Only the copy is finished, so the last check passes only if the signer's answer was taken
    // over into psbt.
    finished.inputs[0].final_script_sig << OP_1;
    Answer(R"({"psbt":")" + EncodePsbtBase64(finished) + R"("})");
    EXPECT_TRUE(signer.SignTransaction(psbt, error));
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0]));
}

} // namespace
