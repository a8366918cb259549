/*
 * Checks that a signet block satisfies its network's challenge by running the script engine on two
 * transactions built for the purpose. The solution is first cut out of the coinbase, because a
 * signature cannot cover itself. What remains of the block is hashed into the input of the first
 * transaction, whose output holds the challenge; the second spends that output with the solution.
 * A signature on the second covers the first one's txid and through it the block data.
 */
#include "consensus/signet.h"

#include "consensus/params.h"
#include "consensus/witness_commitment.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "primitives/merkle.h"
#include "script/interpreter.h"
#include "script/sighash.h"
#include "script/signature_checker.h"
#include "serialize/streams.h"
#include "support/bytes.h"

#include <ios>
#include <utility>
#include <vector>

namespace {

constexpr ScriptVerifyFlags SOLUTION_VERIFY_FLAGS{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_NULLDUMMY |
                                                  SCRIPT_VERIFY_WITNESS};

/// Cuts the solution out of `commitment`, leaving its header behind. Without one, the script is not touched.
std::optional<std::vector<unsigned char>> TakeSolution(CScript& commitment)
{
    std::optional<std::vector<unsigned char>> solution;
    CScript remainder;
    OpcodeType opcode;
    std::vector<unsigned char> data;
    for (CScript::const_iterator pc{commitment.begin()}; commitment.GetOp(pc, opcode, data);) {
        // Opcodes without data, including `OP_0`, are copied as opcodes.
        if (data.empty()) {
            remainder << opcode;
            continue;
        }
        // The first matching push supplies the solution; later ones stay in the script and are
        // thus signed. A push of the bare header holds no solution.
        if (!solution && data.size() > SIGNET_HEADER.size() && HasBytePrefix(data, SIGNET_HEADER)) {
            solution.emplace(data.begin() + SIGNET_HEADER.size(), data.end());
            data.resize(SIGNET_HEADER.size());
        }
        remainder << data;
    }
    // Writing pushes anew may change how they are encoded and so the txid, hence the original
    // script stays when nothing was cut out.
    if (solution) commitment = std::move(remainder);
    return solution;
}

bool ParseSolution(std::span<const unsigned char> solution, CTxIn& input)
{
    try {
        SpanReader reader{solution};
        reader >> input.scriptSig >> input.scriptWitness.stack;
        // Leftover bytes make the solution malformed.
        return reader.empty();
    } catch (const std::ios_base::failure&) {
        return false;
    }
}

/// The script that ties the pair to the block, as it would be with `coinbase_id` for its first transaction.
CScript BlockDataScript(const CBlock& block, const Txid& coinbase_id)
{
    std::vector<uint256> leaves;
    leaves.reserve(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        leaves.push_back(tx->GetHash().ToUint256());
    }
    // The block's own merkle root covers the solution, so the root is computed afresh with the
    // coinbase as it was before signing.
    leaves.front() = coinbase_id.ToUint256();

    std::vector<unsigned char> block_data;
    // The nonce is absent, so searching for proof of work does not spoil a solution. The time is
    // present, so changing it requires a new one.
    VectorWriter{block_data, 0} << block.nVersion << block.hashPrevBlock << ComputeMerkleRoot(std::move(leaves))
                                << block.nTime;
    return CScript{} << OP_0 << block_data;
}

CTransaction VirtualTransaction(CTxIn input, const CScript& output_script)
{
    CMutableTransaction tx;
    // A signer must build the same version, sequence and zero amount, since signature hashes cover
    // them.
    tx.version = 0;
    input.nSequence = 0;
    tx.vin.push_back(std::move(input));
    tx.vout.emplace_back(0, output_script);
    return CTransaction{std::move(tx)};
}

} // namespace

std::optional<SignetSolutionTxs> SignetSolutionTxs::Create(const CBlock& block, const CScript& challenge)
{
    const auto commitment_index{FindWitnessCommitment(block)};
    if (!commitment_index) return std::nullopt;

    CMutableTransaction coinbase{*block.vtx.front()};
    CTxIn solving_input;
    const auto solution{TakeSolution(coinbase.vout[*commitment_index].scriptPubKey)};
    // Without a solution, the script and witness stay empty, which can still satisfy a challenge
    // that needs no signature, such as `OP_TRUE`.
    if (solution && !ParseSolution(*solution, solving_input)) return std::nullopt;

    // Takes the coinbase hash after `TakeSolution` has edited it; the order matters.
    const CTransaction to_spend{
        VirtualTransaction(CTxIn{COutPoint{}, BlockDataScript(block, coinbase.GetHash())}, challenge)};
    solving_input.prevout = {to_spend.GetHash(), 0};
    return SignetSolutionTxs{to_spend, VirtualTransaction(std::move(solving_input), CScript{} << OP_RETURN)};
}

bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& params)
{
    if (block.GetHash() == params.hashGenesisBlock) return true;

    const CScript challenge{params.signet_challenge.begin(), params.signet_challenge.end()};
    const auto txs{SignetSolutionTxs::Create(block, challenge)};
    if (!txs) {
        LogDebug(QZLog::VALIDATION, "CheckSignetBlockSolution: Errors in block (block solution parse failure)\n");
        return false;
    }

    const CTxOut& spent{txs->to_spend.vout.front()};
    PrecomputedTransactionData txdata;
    // The spent output has to be supplied before the checker runs, because `ASSERT_FAIL` treats
    // missing precomputed data as a programming error.
    txdata.Init(txs->to_sign, {spent});
    const GenericTransactionSignatureChecker<CTransaction> checker{&txs->to_sign, 0, spent.nValue, txdata,
                                                                   MissingDataBehavior::ASSERT_FAIL};
    const CTxIn& input{txs->to_sign.vin.front()};
    if (!VerifyScript(input.scriptSig, challenge, &input.scriptWitness, SOLUTION_VERIFY_FLAGS, checker)) {
        LogDebug(QZLog::VALIDATION, "CheckSignetBlockSolution: Errors in block (block solution invalid)\n");
        return false;
    }
    return true;
}
