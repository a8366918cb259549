/*
 * Creates or edits one raw transaction from command line words and returns it as text. The start
 * step reads the options and selects the network; after it, CommandLineRawTx decodes the given
 * transaction, or begins with an empty one under -create, and runs the remaining words as commands
 * from left to right. The commands share one workspace, which holds the transaction and the JSON
 * registers, so a register must be filled by an earlier word than the sign command that reads it.
 * The result is written out after the last command, so a command that throws leaves no half-edited
 * transaction in the output.
 */
#include "apps/quorvane-tx/commands.h"
#include "apps/tool.h"
#include "common/args.h"
#include "common/chain_selection.h"
#include "common/hex_forms.h"
#include "common/json_forms.h"
#include "common/system.h"
#include "crypto/sha256.h"
#include "keys/ecc_context.h"
#include "util/c_file.h"
#include "util/text.h"

namespace {

// Read by RegisterOptions alone: an entry here adds a line to the help and no behaviour.
constexpr std::pair<const char*, const char*> COMMAND_HELP[]{
    {"delin=N", "Delete input N from TX"},
    {"delout=N", "Delete output N from TX"},
    {"in=TXID:VOUT(:SEQUENCE_NUMBER)", "Add input to TX"},
    {"locktime=N", "Set TX lock time to N"},
    {"nversion=N", "Set TX version to N"},
    {"outaddr=VALUE:ADDRESS", "Add address-based output to TX"},
    {"outdata=[VALUE:]DATA", "Add data-based output to TX"},
    {"outmultisig=VALUE:REQUIRED:PUBKEYS:PUBKEY1:PUBKEY2:....[:FLAGS]",
     "Add Pay To n-of-m Multi-sig output to TX. n = REQUIRED, m = PUBKEYS. "
     "Optionally add the \"W\" flag to produce a pay-to-witness-script-hash output. "
     "Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash."},
    {"outpubkey=VALUE:PUBKEY[:FLAGS]", "Add pay-to-pubkey output to TX. "
                                       "Optionally add the \"W\" flag to produce a pay-to-witness-pubkey-hash output. "
                                       "Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash."},
    // Plain hexadecimal reads as an opcode name, which no opcode has, so the help tells how bytes are written.
    {"outscript=VALUE:SCRIPT[:FLAGS]",
     "Add raw script output to TX. "
     "Optionally add the \"W\" flag to produce a pay-to-witness-script-hash output. "
     "Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash. SCRIPT is words between blanks: "
     "opcodes (OP_DUP or DUP), numbers, 'quoted text', and bytes in hexadecimal after 0x: the script 76a914...88ac "
     "is written 0x76a914...88ac."},
    {"replaceable(=N)",
     "Sets Replace-By-Fee (RBF) opt-in sequence number for input N. If N is not provided, the command attempts to "
     "opt-in all available inputs for RBF. If the transaction has no inputs, this option is ignored."},
    {"sign=SIGHASH-FLAGS",
     "Add zero or more signatures to transaction. This command requires JSON registers:prevtxs=JSON object, "
     "privatekeys=JSON object. See signrawtransactionwithkey docs for format of sighash flags, JSON objects."},
};

void RegisterOptions(ArgsManager& args)
{
    using enum OptionsCategory;
    constexpr auto ANY{ArgsManager::ALLOW_ANY};
    args.AddArg("-create", "Create new, empty TX.", ANY, OPTIONS);
    args.AddArg("-json", "Select JSON output", ANY, OPTIONS);
    args.AddArg("-txid", "Output only the hex-encoded transaction id of the resultant transaction.", ANY, OPTIONS);
    SetupChainParamsBaseOptions(args);
    // The commands come after the options, so these serve the help text only.
    for (const auto& [name, help] : COMMAND_HELP) {
        args.AddArg(name, help, ANY, COMMANDS);
    }
    args.AddArg("load=NAME:FILENAME", "Load JSON file FILENAME into register NAME", ANY, REGISTER_COMMANDS);
    args.AddArg("set=NAME:JSON-STRING", "Set register NAME to given JSON-STRING", ANY, REGISTER_COMMANDS);
}

constexpr tool::Description DESCRIPTION{
    .title = "quorvane-tx utility",
    .usage = "\nThe quorvane-tx tool is used for creating and modifying quorvane transactions.\n\n"
             "quorvane-tx can be used with \"<hex-tx> [commands]\" to update a hex-encoded quorvane transaction, "
             "or with \"-create [commands]\" to create a hex-encoded quorvane transaction.\n\n"
             "Usage: quorvane-tx [options] <hex-tx> [commands]\n"
             "or:    quorvane-tx [options] -create [commands]\n\n",
    .register_options = RegisterOptions,
};

std::optional<int> AppInitRawTx(int argc, char* argv[])
{
    // An engaged status ends the program with that value, so the network is selected only when
    // reading the options returned none.
    if (const auto status{tool::ReadCommandLine(DESCRIPTION, argc, argv)}) return status;
    return tool::SelectNetwork(SelectParams);
}

std::string ReadStdin()
{
    // Piped text usually ends in a line break, which is not part of the hex; trimming takes it off
    // before decoding.
    const auto text{ReadToEnd(stdin)};
    if (!text) throw std::runtime_error{"error reading stdin"};
    return TrimString(*text);
}

std::string OutputTx(const CTransaction& tx)
{
    // -json is looked at first, so with both -json and -txid set the JSON object is returned.
    if (gArgs.GetBoolArg("-json", false)) {
        JsonValue object{JsonValue::Object};
        TxToJsonValue(tx, uint256{}, object);
        return object.Write(4);
    }
    // The full hex form can serve as the first word of a further run, which is how a transaction
    // is edited in several steps.
    return gArgs.GetBoolArg("-txid", false) ? tx.GetHash().GetHex() : EncodeHexTx(tx);
}

tool::Outcome CommandLineRawTx(const std::vector<std::string>& arguments)
{
    // A view into `arguments`, so the first word can be dropped without copying the rest. It must
    // not outlive that vector, which main's temporary keeps alive for the whole call.
    std::span<const std::string> commands{arguments};
    txedit::Workspace workspace;
    if (!gArgs.GetBoolArg("-create", false)) {
        if (arguments.empty()) throw std::runtime_error{"too few parameters"};
        // A lone dash stands for a transaction on standard input; any other first word is taken as
        // the hex itself.
        if (!DecodeHexTx(workspace.tx, arguments[0] == "-" ? ReadStdin() : arguments[0],
                         /*try_without_witness=*/true)) {
            throw std::runtime_error{"invalid transaction encoding"};
        }
        // The first word has been used up: for `HEX delin=0 locktime=5` the loop below gets the
        // last two words. With -create there is no such word, and the first argument is already a
        // command.
        commands = commands.subspan(1);
    }
    // Lives until the function returns, because commands such as sign do their elliptic curve work
    // while the loop runs.
    const ECC_Context ecc_context;
    for (const std::string& command : commands) {
        txedit::MutateTx(workspace, command);
    }
    return {OutputTx(CTransaction{workspace.tx})};
}

} // namespace

int main(int argc, char* argv[])
{
    SetupEnvironment();
    // Chooses the SHA-256 implementation that suits this processor, so it comes before anything is
    // hashed.
    SHA256AutoDetect();
    // The lone dash has to be kept among the arguments, or CommandLineRawTx would never see the
    // request to read standard input.
    return tool::Run(
        "AppInitRawTx()", [&] { return AppInitRawTx(argc, argv); }, "CommandLineRawTx()",
        [&] { return CommandLineRawTx(tool::Arguments(argc, argv, /*keep_lone_dash=*/true)); });
}
