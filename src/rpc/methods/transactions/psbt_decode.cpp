/*
 * Answers decodepsbt, which shows a base64 PSBT as JSON. The handler itself merely parses the
 * argument and passes it to PsbtToJSON, and nearly all of the code describes the result. Small
 * functions describe the fragments that recur in the inputs, the outputs and the global part, and
 * BuildInputsDoc and BuildOutputsDoc assemble them into two large trees. Those trees are kept
 * after their first use, and DecodedPsbtDoc places them among the global fields.
 */
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/psbt_json.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/result_helpers.h"
#include "rpc/table.h"
#include "rpc/tx_doc.h"
#include "util/format.h"

namespace {

using enum RPCResult::Type;
using enum RPCResult::Presence;

// The array is described by a single sample element, an unnamed object with the given members.
// `members` is taken by value so that callers can move a finished list in.
RPCResult OptionalListDoc(std::string_view key, RPCResults members)
{
    return {ARR, key, OPTIONAL, "", {{OBJ, "", "", std::move(members)}}};
}

// Points to decoderawtransaction instead of repeating its layout. Used for the unsigned
// transaction and for the previous transaction of an input.
RPCResult TransactionDoc(std::string_view key, std::string_view description)
{
    return {OBJ, key, OPTIONAL, description,
            TxDoc({.elision_mode = ElisionMode::WithSummary,
                   .elision_summary = "The layout is the same as the output of decoderawtransaction."})};
}

// `kind` goes into the key as well as the texts: "redeem" gives the key "redeem_script" and
// "Disassembly of the redeem script". The word is therefore part of the interface and can't be
// changed for style alone.
RPCResult ScriptDoc(std::string_view kind)
{
    const RPCResults members{
        {STR, "asm", strprintf("Disassembly of the %s script", kind)},
        {STR_HEX, "hex", strprintf("The raw %s script bytes, hex-encoded", kind)},
        {STR, "type", "The type, eg 'pubkeyhash'"},
    };
    return {OBJ, strprintf("%s_script", kind), OPTIONAL, "", members};
}

// A key together with its place in a key hierarchy. `label` names the first member, because the
// same three fields describe both public keys and extended keys. The fingerprint is a plain string
// by default, and the global extended keys ask for the hex type instead.
RPCResults KeyWithOriginDoc(std::string_view label, std::string_view description, RPCResult::Type fingerprint = STR)
{
    return {
        {STR, label, description},
        {fingerprint, "master_fingerprint", "The fingerprint of the master key"},
        {STR, "path", "The path"},
    };
}

// Extends the common three members with the leaf hashes, since one key may appear in several
// leaves of the script tree. The list is not const because it is extended and then moved out.
RPCResult TaprootDerivationsDoc()
{
    RPCResults members{KeyWithOriginDoc("pubkey", "The x-only public key this path corresponds to")};
    members.push_back({ARR,
                       "leaf_hashes",
                       "The hashes of the leaves this pubkey appears in",
                       {{STR_HEX, "hash", "The hash of a leaf this pubkey appears in"}}});
    return OptionalListDoc("taproot_zqp32_derivs", std::move(members));
}

// Kept as a function because inputs and outputs carry the same field and should describe it alike.
RPCResult InternalKeyDoc()
{
    return {STR_HEX, "taproot_internal_key", OPTIONAL, "The hex-encoded Taproot x-only internal key"};
}

// One list element stands for one aggregate key along with the keys that it was made from. Inputs
// and outputs share it.
RPCResult ParticipantsDoc()
{
    const RPCResults members{
        {STR_HEX, "aggregate_pubkey", "The compressed aggregate public key for which the participants create."},
        {ARR,
         "participant_pubkeys",
         "",
         {{STR_HEX, "pubkey", "The compressed public keys that are aggregated for aggregate_pubkey."}}},
    };
    return OptionalListDoc("musig2_participant_pubkeys", members);
}

// `scope` only changes the wording. `presence` differs by caller: the global map is required,
// while those of inputs and outputs are optional.
RPCResult ProprietaryDoc(std::string_view scope, RPCResult::Presence presence)
{
    const RPCResults members{
        {STR_HEX, "identifier", "The hex string for the proprietary identifier"},
        {NUM, "subtype", "The number for the subtype"},
        {STR_HEX, "key", "The hex for the key"},
        {STR_HEX, "value", "The hex for the value"},
    };
    return {ARR, "proprietary", presence, strprintf("The %s proprietary map", scope), {{OBJ, "", "", members}}};
}

// The keys of this object are data taken from the PSBT, not fixed names. The "key" member is thus
// a placeholder that shows the type of the values. `scope` and `presence` work as in
// ProprietaryDoc.
RPCResult UnknownDoc(std::string_view scope, RPCResult::Presence presence)
{
    return {OBJ_ANY_KEYS,
            "unknown",
            presence,
            strprintf("The unknown %s fields", scope),
            {{STR_HEX, "key", "(key-value pair) An unknown key-value pair"}}};
}

// The address is the one optional member of the script, since some scripts have no address form.
// The amount and the script are enough here because a witness input does not need the whole
// previous transaction.
RPCResult WitnessUtxoDoc()
{
    const RPCResults script{
        {STR, "asm", "Disassembly of the output script"},
        {STR, "desc", "Inferred descriptor for the output"},
        {STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
        {STR, "type", "The type, eg 'pubkeyhash'"},
        {STR, "address", OPTIONAL, "The Quorvane address (only if a well-defined address exists)"},
    };
    return {OBJ,
            "witness_utxo",
            OPTIONAL,
            "Transaction output for witness UTXOs",
            {{NUM, "amount", "The value in " + CURRENCY_UNIT}, {OBJ, "scriptPubKey", "", script}}};
}

// Maps each hash to its preimage, so the member names vary with the content. The caller's key
// tells which hash function is meant, and there is one such object for each of the four.
RPCResult PreimagesDoc(std::string_view key)
{
    return {OBJ_ANY_KEYS, key, OPTIONAL, "", {{STR, "hash", "The hash and preimage that corresponds to it."}}};
}

// A signature is identified by the key and the leaf together, as the same key can sign for more
// than one leaf. That calls for a list of objects rather than a map from key to signature.
RPCResult ScriptPathSigsDoc()
{
    const RPCResults members{
        {STR, "pubkey", "The x-only pubkey for this signature"},
        {STR, "leaf_hash", "The leaf hash for this signature"},
        {STR, "sig", "The signature itself"},
    };
    return {ARR,
            "taproot_script_path_sigs",
            OPTIONAL,
            "",
            {{OBJ, "signature", OPTIONAL, "The signature for the pubkey and leaf hash combination", members}}};
}

// A script can have more than one control block, because the same leaf may occur at several places
// in a tree, each with its own path to the root.
RPCResult LeafScriptsDoc()
{
    const RPCResults members{
        {STR_HEX, "script", "A leaf script"},
        {NUM, "leaf_ver", "The version number for the leaf script"},
        {ARR,
         "control_blocks",
         "The control blocks for this script",
         {{STR_HEX, "control_block", "A hex-encoded control block for this script"}}},
    };
    return OptionalListDoc("taproot_scripts", members);
}

/// `noun` is what the descriptions call each participant's `contribution`.
RPCResult MuSig2RoundDoc(std::string_view key, std::string_view noun, const RPCResult& contribution)
{
    // Both rounds identify a contribution by participant, aggregate key and leaf, and differ only
    // in the last member. With the noun "pubnonce" the first text ends in "that created this
    // pubnonce."
    const RPCResults members{
        {STR_HEX, "participant_pubkey",
         strprintf("The compressed public key of the participant that created this %s.", noun)},
        {STR_HEX, "aggregate_pubkey", strprintf("The compressed aggregate public key for which this %s is for.", noun)},
        {STR_HEX, "leaf_hash", OPTIONAL,
         "The hash of the leaf script that contains the aggregate pubkey being signed for. "
         "Omitted when signing for the internal key."},
        contribution,
    };
    return OptionalListDoc(key, members);
}

// Describes one input, which then serves as the sample element of the "inputs" array. The members
// are optional throughout, since an input gains its fields step by step as the PSBT passes from
// role to role. Call it through DecodePsbtInputsDoc, which keeps the result.
RPCResult BuildInputsDoc()
{
    const RPCResults members{
        TransactionDoc("non_witness_utxo", "Decoded network transaction for non-witness UTXOs"),
        WitnessUtxoDoc(),
        {OBJ_ANY_KEYS,
         "partial_signatures",
         OPTIONAL,
         "",
         {{STR, "pubkey", "The public key and signature that corresponds to it."}}},
        {STR, "sighash", OPTIONAL, "The sighash type to be used"},
        ScriptDoc("redeem"),
        ScriptDoc("witness"),
        OptionalListDoc("zqp32_derivs",
                        KeyWithOriginDoc("pubkey", "The public key with the derivation path as the value.")),
        {OBJ,
         "final_scriptSig",
         OPTIONAL,
         "",
         {{STR, "asm", "Disassembly of the final signature script"},
          {STR_HEX, "hex", "The raw final signature script bytes, hex-encoded"}}},
        {ARR, "final_scriptwitness", OPTIONAL, "", {{STR_HEX, "", "hex-encoded witness data (if any)"}}},
        PreimagesDoc("ripemd160_preimages"),
        PreimagesDoc("sha256_preimages"),
        PreimagesDoc("hash160_preimages"),
        PreimagesDoc("hash256_preimages"),
        {STR_HEX, "previous_txid", OPTIONAL, "TXID of the transaction containing the output being spent by this input"},
        {NUM, "previous_vout", OPTIONAL, "Index of the output being spent"},
        {NUM, "sequence", OPTIONAL, "Sequence number for this input"},
        {NUM, "time_locktime", OPTIONAL, "Time-based locktime required for this input"},
        {NUM, "height_locktime", OPTIONAL, "Height-based locktime required for this input"},
        {STR_HEX, "taproot_key_path_sig", OPTIONAL, "hex-encoded signature for the Taproot key path spend"},
        ScriptPathSigsDoc(),
        LeafScriptsDoc(),
        TaprootDerivationsDoc(),
        InternalKeyDoc(),
        {STR_HEX, "taproot_merkle_root", OPTIONAL, "The hex-encoded Taproot merkle root"},
        ParticipantsDoc(),
        MuSig2RoundDoc("musig2_pubnonces", "pubnonce", {STR_HEX, "pubnonce", "The public nonce itself."}),
        MuSig2RoundDoc("musig2_partial_sigs", "partial signature",
                       {STR_HEX, "partial_sig", "The partial signature itself."}),
        UnknownDoc("input", OPTIONAL),
        ProprietaryDoc("input", OPTIONAL),
    };
    return {ARR, "inputs", "", {{OBJ, "", "", members}}};
}

// The counterpart of BuildInputsDoc for outputs, reached through DecodePsbtOutputsDoc. The
// scripts, derivations, participants and leftover maps come from the same helpers, so a change to
// one of these shows up on both sides.
RPCResult BuildOutputsDoc()
{
    // The depth together with the depth-first order is enough to rebuild the tree without listing
    // its branches. Depths 1, 2, 2 mean one leaf directly below the root, beside a branch that
    // holds two leaves.
    const RPCResults leaf{
        {NUM, "depth", "The depth of this element in the tree"},
        {NUM, "leaf_ver", "The version of this leaf"},
        {STR, "script", "The hex-encoded script itself"},
    };
    const RPCResults members{
        ScriptDoc("redeem"),
        ScriptDoc("witness"),
        OptionalListDoc("zqp32_derivs", KeyWithOriginDoc("pubkey", "The public key this path corresponds to")),
        {NUM, "amount", OPTIONAL, "The amount (nValue) for this output"},
        {OBJ, "script", OPTIONAL, "The output script (scriptPubKey) for this output",
         ElideResults(ScriptPubKeyDoc(),
                      "The layout is the same as the output of scriptPubKeys in decoderawtransaction.")},
        InternalKeyDoc(),
        {ARR,
         "taproot_tree",
         OPTIONAL,
         "The tuples that make up the Taproot tree, in depth first search order",
         {{OBJ, "tuple", OPTIONAL, "A single leaf script in the taproot tree", leaf}}},
        TaprootDerivationsDoc(),
        ParticipantsDoc(),
        UnknownDoc("output", OPTIONAL),
        ProprietaryDoc("output", OPTIONAL),
    };
    return {ARR, "outputs", "", {{OBJ, "", "", members}}};
}

// The method is described anew for every request, and these two trees are most of the description.
const RPCResult& DecodePsbtInputsDoc()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The language makes this initialisation happen once even if several threads arrive
    // together. The content must not depend on the request, because later calls get the same
    // object.
    static const RPCResult doc{BuildInputsDoc()};
    return doc;
}

const RPCResult& DecodePsbtOutputsDoc()
{
    // Has a static object of its own, so each tree is built when it is first needed, with the same
    // lifetime and sharing as the inputs.
    static const RPCResult doc{BuildOutputsDoc()};
    return doc;
}

// Many global fields are optional because PSBT versions store different ones. Version 0 carries
// the whole unsigned transaction, while version 2 carries its version, counts and modifiable flags
// as separate fields. The proprietary and unknown maps are passed as required here, unlike in the
// inputs and outputs.
RPCResults DecodedPsbtDoc()
{
    return {
        TransactionDoc("tx", "The decoded network-serialized unsigned transaction."),
        {ARR,
         "global_xpubs",
         "",
         {{OBJ, "", "", KeyWithOriginDoc("xpub", "The extended public key this path corresponds to", STR_HEX)}}},
        {NUM, "tx_version", OPTIONAL,
         "The version number of the unsigned transaction. Not to be confused with PSBT version"},
        {NUM, "fallback_locktime", OPTIONAL, "The locktime to fallback to if no inputs specify a required locktime."},
        {NUM, "input_count", OPTIONAL, "The number of inputs in this psbt"},
        {NUM, "output_count", OPTIONAL, "The number of outputs in this psbt."},
        {BOOL, "inputs_modifiable", OPTIONAL, "Whether inputs can be modified"},
        {BOOL, "outputs_modifiable", OPTIONAL, "Whether outputs can be modified"},
        {BOOL, "has_sighash_single", OPTIONAL, "Whether this PSBT has SIGHASH_SINGLE inputs"},
        {NUM, "psbt_version", OPTIONAL,
         "The PSBT version number. Not to be confused with the unsigned transaction version"},
        ProprietaryDoc("global", REQUIRED),
        UnknownDoc("global", REQUIRED),
        DecodePsbtInputsDoc(),
        DecodePsbtOutputsDoc(),
        {AMOUNT, "fee", OPTIONAL, "The transaction fee paid if all UTXOs slots in the PSBT have been filled."},
    };
}

// The member names and types are decided by PsbtToJSON, so a field added or renamed there has to
// be followed by the descriptions above.
JsonValue DecodePsbt(const RPCCall& call)
{
    return PsbtToJSON(ParsePsbtArg(call.Arg("psbt")));
}

// The outer result is a single unnamed object whose members come from DecodedPsbtDoc. The argument
// is named "psbt" here and fetched under that name by the handler.
RPCMethod DecodePsbtMethod()
{
    return {
        .name = "decodepsbt",
        .description =
            "Return a JSON object representing the serialized, base64-encoded partially signed Quorvane transaction.",
        .args = {{"psbt", ArgType::STR, RPCArg::REQUIRED, "The PSBT base64 string"}},
        .results = {{OBJ, "", "", DecodedPsbtDoc()}},
        .examples = CliUsageExample("decodepsbt", R"("psbt")"),
        .handler = DecodePsbt,
    };
}

} // namespace

// Hands over the builder function, which runs again for each request. This is what makes the two
// kept trees worthwhile.
void RegisterPsbtDecodingRpcMethods(CRPCTable& table)
{
    table.Register(RAW_TRANSACTION_CATEGORY, {DecodePsbtMethod});
}
