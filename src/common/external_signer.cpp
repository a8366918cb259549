/*
 * Talks to signing devices by running an external program and reading its JSON answer. Enumerate
 * asks the program for its devices and builds one ExternalSigner for each new fingerprint; the
 * other operations put that fingerprint and the chain on the command line so that the program
 * picks the same device. Failures to run the program surface as exceptions, while SignTransaction
 * reports a refusal or an unusable answer through its error text.
 */
#include "common/external_signer.h"

#include "common/run_command.h"
#include "psbt/psbt.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/text.h"
#include "util/vector.h"

#include <algorithm>
#include <stdexcept>

namespace {

using Arguments = std::vector<std::string>;

/// The fingerprint in one element of the answer of `command`, unless that element reports an error.
const std::string& ReportedFingerprint(const JsonValue& device, const std::string& command)
{
    // The error is checked first, since an element that reports one may have no fingerprint, and
    // its own message tells the user more. The returned reference points into `device`, so the
    // answer must outlive it.
    if (const JsonValue & error{device["error"]}; !error.IsNull()) {
        throw std::runtime_error{error.IsString() ? strprintf("'%s' error: %s", command, error.GetString())
                                                  : strprintf("'%s' error", command)};
    }
    if (device["fingerprint"].IsNull()) {
        throw std::runtime_error{strprintf("'%s' received invalid response, missing signer fingerprint", command)};
    }
    const std::string& fingerprint{device["fingerprint"].GetString()};
    if (fingerprint.size() != 2 * sizeof(KeyFingerprint) || !IsHex(fingerprint)) {
        throw std::runtime_error{strprintf("'%s' received invalid fingerprint, must be 8 hex characters", command)};
    }
    return fingerprint;
}

// Looks at both the ordinary and the Taproot key paths, because an input may list its keys in
// either. The fingerprint is compared as raw bytes, so the caller has to decode the hexadecimal
// text first.
bool HasKeyFrom(const PSBTInput& input, const std::vector<unsigned char>& fingerprint)
{
    const auto matches = [&](const KeyOriginInfo& origin) {
        return std::ranges::equal(origin.fingerprint, fingerprint);
    };
    return std::ranges::any_of(input.hd_keypaths, [&](const auto& path) { return matches(path.second); }) ||
           std::ranges::any_of(input.taproot_hd_keypaths,
                               [&](const auto& path) { return matches(path.second.second); });
}

} // namespace

ExternalSigner::ExternalSigner(std::vector<std::string> command, std::string chain, std::string fingerprint,
                               std::string name)
    : m_command{std::move(command)},
      m_chain{std::move(chain)},
      m_fingerprint{std::move(fingerprint)},
      m_name{std::move(name)}
{}

std::vector<std::string> ExternalSigner::DeviceArgs() const
{
    return Cat(Arguments{"--fingerprint", m_fingerprint}, NetworkArg());
}

bool ExternalSigner::Enumerate(const std::string& command, std::vector<ExternalSigner>& signers,
                               const std::string& chain)
{
    // The command may include arguments: "signer --debug" runs as the program "signer" with
    // "--debug" before "enumerate". The split knows no quoting, so a path with a space in it comes
    // apart.
    const Arguments program{SplitAtSeparators(command, " \t")};
    const JsonValue answer{RunCommandParseJSON(Cat(program, {"enumerate"}))};
    if (!answer.IsArray()) {
        throw std::runtime_error{strprintf("'%s' received invalid response, expected array of signers", command)};
    }
    for (const JsonValue& device : answer.GetValues()) {
        const std::string& fingerprint{ReportedFingerprint(device, command)};
        // `signers` also holds the devices added earlier in this loop, so a fingerprint that the
        // program reports twice is added once. The entry already present is kept.
        if (std::ranges::find(signers, fingerprint, &ExternalSigner::m_fingerprint) != signers.end()) continue;
        const JsonValue& model{device["model"]};
        // The model is optional, so a missing one, or one that is not a string, gives an empty
        // name instead of an error.
        signers.emplace_back(program, chain, fingerprint, model.IsString() ? model.GetString() : "");
    }
    return true;
}

JsonValue ExternalSigner::DisplayAddress(const std::string& descriptor) const
{
    return RunCommandParseJSON(Cat(Cat(m_command, DeviceArgs()), {"displayaddress", "--desc", descriptor}));
}

JsonValue ExternalSigner::GetDescriptors(int32_t account) const
{
    return RunCommandParseJSON(
        Cat(Cat(m_command, DeviceArgs()), {"getdescriptors", "--account", NumberToText(account)}));
}

bool ExternalSigner::SignTransaction(PartiallySignedTransaction& psbt, std::string& error) const
{
    const auto fail = [&](std::string message) {
        error = std::move(message);
        return false;
    };
    const std::string encoded{EncodePsbtBase64(psbt)};
    const std::vector<unsigned char> fingerprint{ParseHex(m_fingerprint)};
    // With no inputs at all this is true as well, so an empty transaction fails here before the
    // program is run.
    if (std::ranges::none_of(psbt.inputs, [&](const PSBTInput& input) { return HasKeyFrom(input, fingerprint); })) {
        return fail("Signer fingerprint " + m_fingerprint + " does not match any of the inputs:\n" + encoded);
    }

    // The signing command and the transaction are handed over apart from the argument list, with
    // --stdin telling the program to expect them there.
    const JsonValue answer{RunCommandParseJSON(Cat(Cat(m_command, {"--stdin"}), DeviceArgs()), "signtx " + encoded)};
    if (answer["error"].IsString()) return fail(answer["error"].GetString());
    if (!answer["psbt"].IsString()) return fail("Unexpected result from signer");
    auto decoded{ParsePsbtFromBase64(answer["psbt"].GetString())};
    if (!decoded) return fail(strprintf("TX decode failed %s", decoded.error().untranslated));
    // `psbt` is assigned only once the answer has been decoded, so on each failure above the
    // caller keeps its own version.
    psbt = std::move(*decoded);
    return true;
}
