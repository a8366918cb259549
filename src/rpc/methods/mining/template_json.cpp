/*
 * Builds the JSON object that hands a block template to a mining client, along with the
 * documentation of its members. BlockTemplateToJSON takes its own copy of the block, refreshes the
 * time, and settles version and rules against what the client knows before it assembles the reply.
 * Whether segregated witness is active for the next block is worked out once, and that one answer
 * selects the units of the limits and signature operation counts as well as the presence of some
 * members. The two documentation functions describe the same layout by hand, so a change to a
 * member has to be made in both places.
 */
#include "rpc/methods/mining/template_json.h"

#include "common/hex_forms.h"
#include "consensus/limits.h"
#include "consensus/weight.h"
#include "interfaces/mining.h"
#include "mining/block_time.h"
#include "primitives/hashers.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "util/arith_uint256.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"
#include "validation/version_bits.h"

#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace {

/// What a template says about deployments.
struct RuleFields {
    // Starts as the version of the block; ApplyDeployments then sets and clears deployment bits in
    // it.
    int32_t version{0};
    // Names of the rules in force, with '!' before those the client must know.
    JsonValue rules{JsonValue::Array};
    // Maps the marked name of each started or locked-in deployment to its bit number, not to its
    // mask.
    JsonValue available{JsonValue::Object};
};

JsonValue StringArray(std::initializer_list<const char*> texts)
{
    JsonValue array{JsonValue::Array};
    for (const char* text : texts)
        array.Append(text);
    return array;
}

/// Before segregated witness, sizes and signature operations are counted unscaled.
int64_t InClientUnits(int64_t cost, bool segwit)
{
    if (segwit) return cost;
    // The division has to be exact, or a limit or count would be silently rounded down. With a
    // scale factor of 4, a cost of 8 becomes 2, while a cost of 6 fails here.
    CheckNonFatal(cost % WITNESS_SCALE_FACTOR == 0);
    return cost / WITNESS_SCALE_FACTOR;
}

// Lists the transactions after the coinbase in block order. Clients refer to them by 1-based
// index, which equals the position in `vtx` because the coinbase holds position 0. For a block of
// coinbase, A and B, where B spends A, the entry for A has an empty `depends` and the entry for B
// has [1].
JsonValue TransactionsToJSON(const CBlock& block, interfaces::BlockTemplate& block_template, bool segwit)
{
    // Neither this list nor the next has an entry for the coinbase, so the transaction at
    // `position` is found at `position - 1`.
    const std::vector<CAmount> fees{block_template.getTxFees()};
    const std::vector<int64_t> sigop_costs{block_template.getTxSigops()};
    // Transaction id to 1-based index, filled as the loop advances, so a lookup finds parents that
    // come earlier in the block.
    std::unordered_map<Txid, size_t, SaltedTxidHasher> positions;
    positions.reserve(fees.size());
    JsonValue transactions{JsonValue::Array};
    transactions.ReserveValues(fees.size());

    for (size_t position{1}; position < block.vtx.size(); ++position) {
        const CTransaction& tx{*block.vtx[position]};
        positions.emplace(tx.GetHash(), position);
        JsonValue depends{JsonValue::Array};
        for (const CTxIn& input : tx.vin) {
            // Outputs from outside this block are not in the map and add nothing. Two inputs that
            // spend the same parent add its index twice.
            if (const auto parent{positions.find(input.prevout.hash)}; parent != positions.end()) {
                depends.Append(parent->second);
            }
        }

        JsonValue entry{JsonValue::Object};
        entry.AppendMember("data", EncodeHexTx(tx));
        entry.AppendMember("txid", tx.GetHash().GetHex());
        entry.AppendMember("hash", tx.GetWitnessHash().GetHex());
        entry.AppendMember("depends", std::move(depends));
        // The checked access throws if the template returned fewer fees than the block has
        // transactions, where plain indexing would read past the end.
        entry.AppendMember("fee", fees.at(position - 1));
        entry.AppendMember("sigops", InClientUnits(sigop_costs.at(position - 1), segwit));
        // Weight is given as it is, whether or not segregated witness is active.
        entry.AppendMember("weight", GetTransactionWeight(tx));
        transactions.Append(std::move(entry));
    }
    return transactions;
}

/// A rule that a client must know in order to mine is marked with '!'.
std::string RuleText(const std::string& name, const BlockTemplateRule& rule)
{
    return rule.may_ignore ? name : "!" + name;
}

// Fits the version bits and rule lists to one client. Deployments not yet active are offered, and
// a client that cannot follow one merely loses its bit. An active one that the client has to know
// but does not ends the call with an error, since a block built in ignorance of it could be
// invalid.
void ApplyDeployments(const BlockTemplateRules& deployments, const ClientRules& client_rules, RuleFields& fields)
{
    const auto can_follow{[&](const std::string& name, const BlockTemplateRule& rule) {
        return rule.may_ignore || client_rules.contains(name);
    }};
    const auto offer{[&](const std::string& name, const BlockTemplateRule& rule) {
        // Listed even when the client cannot follow the rule, so that it learns of the deployment.
        fields.available.AppendMember(RuleText(name, rule), rule.bit);
        if (!can_follow(name, rule)) fields.version &= ~rule.mask;
    }};

    // A started deployment keeps the bit as the block version had it, unless the client cannot
    // follow the rule.
    for (const auto& [name, rule] : deployments.started)
        offer(name, rule);
    for (const auto& [name, rule] : deployments.locked_in) {
        // Must come before `offer`, which may clear the bit again. With mask 0x4, version
        // 0x20000000 becomes 0x20000004, and returns to 0x20000000 for a client that cannot follow
        // the rule. In the opposite order the bit would stay set for that client.
        fields.version |= rule.mask;
        offer(name, rule);
    }
    for (const auto& [name, rule] : deployments.active) {
        // The version is left alone here, because an active rule is enforced whatever the block
        // signals.
        if (!can_follow(name, rule)) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Support for '%s' rule requires explicit client support", name));
        }
        fields.rules.Append(RuleText(name, rule));
    }
}

// Describes one entry made by TransactionsToJSON and is nested in the `transactions` member of
// BlockTemplateDoc.
RPCResults TemplateTransactionDoc()
{
    return {
        {ResultType::STR_HEX, "data", "transaction data encoded in hexadecimal (byte-for-byte)"},
        {ResultType::STR_HEX, "txid", "transaction hash excluding witness data, shown in byte-reversed hex"},
        {ResultType::STR_HEX, "hash", "transaction hash including witness data, shown in byte-reversed hex"},
        {ResultType::ARR,
         "depends",
         "array of numbers",
         {{ResultType::NUM, "",
           "transactions before this one (by 1-based index in 'transactions' list) that must be present in the final "
           "block if this one is"}}},
        {ResultType::NUM, "fee",
         "difference in value between transaction inputs and outputs (in zequins); for coinbase transactions, this is "
         "a negative Number of the total collected block fees (ie, not including the block subsidy); if key is not "
         "present, fee is unknown and clients MUST NOT assume there isn't one"},
        {ResultType::NUM, "sigops",
         "total SigOps cost, as counted for purposes of block limits; if key is not present, sigop cost is unknown and "
         "clients MUST NOT assume it is zero"},
        {ResultType::NUM, "weight", "total transaction weight, as counted for purposes of block limits"},
    };
}

} // namespace

JsonValue BlockTemplateToJSON(interfaces::BlockTemplate& block_template, const CBlockIndex& prev,
                              const ChainstateManager& chainman, const ClientRules& client_rules,
                              const std::string& long_poll_id)
{
    const Consensus::Params& consensus{chainman.GetConsensus()};
    // Asks about the block that follows `prev`, not about `prev` itself, so the answer is already
    // right for the first block under the new rules.
    const bool segwit{BuriedDeploymentActiveAfter(&prev, consensus, Consensus::DEPLOYMENT_SEGWIT)};
    CBlock block{block_template.getBlock()};
    // Changes only the local copy. It has to run before the header fields are read below, so that
    // they agree with the refreshed time.
    node::UpdateTime(block, consensus, prev);

    // The names added here and in the next two lines are not compared with `client_rules`; only
    // ApplyDeployments does that.
    RuleFields fields{.version = block.nVersion, .rules = StringArray({"csv"})};
    if (segwit) fields.rules.Append("!segwit");
    if (consensus.fSignetBlocks) fields.rules.Append("!signet");
    // Runs before `version` and `rules` go into the result, because it alters both.
    ApplyDeployments(chainman.GetVersionBitsCache().GetBlockTemplateRules(prev, consensus), client_rules, fields);

    JsonValue result{JsonValue::Object};
    result.AppendMember("capabilities", StringArray({"proposal"}));
    result.AppendMember("version", fields.version);
    result.AppendMember("rules", std::move(fields.rules));
    result.AppendMember("vbavailable", std::move(fields.available));
    result.AppendMember("vbrequired", 0);
    result.AppendMember("previousblockhash", block.hashPrevBlock.GetHex());
    result.AppendMember("transactions", TransactionsToJSON(block, block_template, segwit));
    result.AppendMember("coinbaseaux", JsonValue{JsonValue::Object});
    // The value of the first coinbase output, so the template must hold a coinbase with at least
    // one output.
    result.AppendMember("coinbasevalue", block.vtx.front()->vout.front().nValue);
    result.AppendMember("longpollid", long_poll_id);
    // Expands the compact form to the full 256-bit number. For 0x1d00ffff the size byte is 29 and
    // the mantissa 0x00ffff, which gives 0xffff shifted left by 8 * (29 - 3) = 208 bits.
    result.AppendMember("target", arith_uint256{}.SetCompact(block.nBits).GetHex());
    result.AppendMember("mintime", node::GetMinimumTime(prev, consensus.RetargetInterval()));
    result.AppendMember("mutable", StringArray({"time", "transactions", "prevblock"}));
    result.AppendMember("noncerange", "00000000ffffffff");
    result.AppendMember("sigoplimit", InClientUnits(MAX_BLOCK_SIGOPS_COST, segwit));
    result.AppendMember("sizelimit", InClientUnits(MAX_BLOCK_SERIALIZED_SIZE, segwit));
    // Left out before activation, when the size and signature operation limits above are given
    // unscaled.
    if (segwit) result.AppendMember("weightlimit", MAX_BLOCK_WEIGHT);
    result.AppendMember("curtime", block.nTime);
    // Padded to eight digits, so 0x3123456 is written as 03123456.
    result.AppendMember("bits", strprintf("%08x", block.nBits));
    result.AppendMember("height", prev.nHeight + 1);
    if (consensus.fSignetBlocks) result.AppendMember("signet_challenge", HexStr(consensus.signet_challenge));

    const node::CoinbaseTemplate coinbase{block_template.getCoinbaseTx()};
    if (!coinbase.required_outputs.empty()) {
        // The reply has room for a single commitment script, so a second required output must stop
        // the call rather than be dropped unnoticed.
        CheckNonFatal(coinbase.required_outputs.size() == 1);
        result.AppendMember("default_witness_commitment", HexStr(coinbase.required_outputs.front().scriptPubKey));
    }
    return result;
}

// The members marked optional are those that BlockTemplateToJSON adds under a condition: the
// weight limit, the signet challenge and the witness commitment.
RPCResults BlockTemplateDoc()
{
    // Shared by `mintime` and `curtime`, so that both carry the same remark.
    const std::string time_note{UNIX_EPOCH_TIME_TEXT + ". Adjusted for the proposed ZQP94 timewarp rule."};
    return {
        {ResultType::NUM, "version", "The preferred block version"},
        {ResultType::ARR,
         "rules",
         "specific block rules that are to be enforced",
         {{ResultType::STR, "", "name of a rule the client must understand to some extent; see ZQP 9 for format"}}},
        {ResultType::OBJ_ANY_KEYS,
         "vbavailable",
         "set of pending, supported versionbit (ZQP 9) softfork deployments",
         {{ResultType::NUM, "rulename",
           "identifies the bit number as indicating acceptance and readiness for the named softfork rule"}}},
        {ResultType::ARR,
         "capabilities",
         "",
         {{ResultType::STR, "value", "A supported feature, for example 'proposal'"}}},
        {ResultType::NUM, "vbrequired", "bit mask of versionbits the server requires set in submissions"},
        {ResultType::STR, "previousblockhash", "The hash of current highest block"},
        {ResultType::ARR,
         "transactions",
         "contents of non-coinbase transactions that should be included in the next block",
         {{ResultType::OBJ, "", "", TemplateTransactionDoc()}}},
        {ResultType::OBJ_ANY_KEYS,
         "coinbaseaux",
         "data that should be included in the coinbase's scriptSig content",
         {{ResultType::STR_HEX, "key", "values must be in the coinbase (keys may be ignored)"}}},
        {ResultType::NUM, "coinbasevalue",
         "maximum allowable input to coinbase transaction, including the generation award and transaction fees (in "
         "zequins)"},
        {ResultType::STR, "longpollid", "an id to include with a request to longpoll on an update to this template"},
        {ResultType::STR, "target", "The hash target"},
        {ResultType::NUM_UNIX_TIME, "mintime",
         "The minimum timestamp appropriate for the next block time, expressed in " + time_note},
        {ResultType::ARR,
         "mutable",
         "list of ways the block template may be changed",
         {{ResultType::STR, "value",
           "A way the block template may be changed, e.g. 'time', 'transactions', 'prevblock'"}}},
        {ResultType::STR_HEX, "noncerange", "A range of valid nonces"},
        {ResultType::NUM, "sigoplimit", "limit of sigops in blocks"},
        {ResultType::NUM, "sizelimit", "limit of block size"},
        {ResultType::NUM, "weightlimit", RPCResult::OPTIONAL, "limit of block weight"},
        {ResultType::NUM_UNIX_TIME, "curtime", "current timestamp in " + time_note},
        {ResultType::STR, "bits", "compressed target of next block"},
        {ResultType::NUM, "height", "The height of the next block"},
        {ResultType::STR_HEX, "signet_challenge", RPCResult::OPTIONAL, "Only on signet"},
        {ResultType::STR_HEX, "default_witness_commitment", RPCResult::OPTIONAL,
         "a valid witness commitment for the unmodified block template"},
    };
}
