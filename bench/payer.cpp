/*
 * Keeps a queue of coins and turns them into signed payments. Funding adds coins at the back, and
 * drafting takes them from the front, gives the payment its outputs and fixes its txid. Signing
 * comes last, for all drafts together and in parallel, which works because witnesses do not change
 * a txid and children can thus be drafted before their parents are signed. The random source has a
 * fixed seed, so the order of calls alone decides what is made.
 */
#include "bench/payer.h"

#include "bench/threads.h"
#include "consensus/weight.h"
#include "keys/curve.h"
#include "keys/destination.h"
#include "mining/mining_options.h"
#include "unit/support/chain_fixture.h"
#include "util/check.h"

#include <utility>

namespace {

constexpr size_t ACCOUNT_COUNT{256};
constexpr size_t OUTPUTS_PER_PAYMENT{2};
constexpr size_t CHILD_INTERVAL{4};
constexpr CAmount MIN_FEE{300};
constexpr CAmount FEE_SPREAD{3000};
constexpr int64_t BLOCK_WEIGHT_FOR_PAYMENTS{DEFAULT_BLOCK_MAX_WEIGHT - DEFAULT_BLOCK_RESERVED_WEIGHT};

/// The most that signing adds to the weight: for the transaction, and for each input with its length bytes.
constexpr int64_t WITNESS_MARKER_WEIGHT{2};
constexpr int64_t TAPROOT_WITNESS_WEIGHT{66};
// One byte for the item count, 1 + 71 for the signature with its hash type, and 1 + 33 for the
// key.
constexpr int64_t KEY_HASH_WITNESS_WEIGHT{107};

} // namespace

Payer::Payer()
{
    // Accounts alternate, even ones version-0 and odd ones taproot. Coins keep pointers into this
    // vector, so it must not grow once the constructor is done.
    while (m_accounts.size() < ACCOUNT_COUNT)
        m_accounts.push_back(MakeAccount(m_random.NextUInt256(), /*taproot=*/m_accounts.size() % 2 == 1));
}

Payer::Account Payer::MakeAccount(const uint256& secret, bool taproot)
{
    Account account;
    account.key.Set(secret.begin(), secret.end(), /*compressed=*/true);
    const CPubKey pubkey{account.key.GetPubKey()};
    if (taproot) {
        const uint256 no_scripts;
        const XOnlyPubKey output_key{XOnlyPubKey{pubkey}.CreateTapTweak(nullptr).value().first};
        // The signing pair must carry the same tweak as the output key, or its signatures would
        // not match the script.
        account.taproot_pair = account.key.ComputeKeyPair(&no_scripts);
        account.pubkey.assign(output_key.begin(), output_key.end());
        account.script = GetScriptForDestination(WitnessV1Taproot{output_key});
    } else {
        account.pubkey.assign(pubkey.begin(), pubkey.end());
        account.script = GetScriptForDestination(WitnessV0KeyHash{pubkey});
    }
    return account;
}

CTransactionRef Payer::Fund(const CTransaction& coinbase, size_t count)
{
    CMutableTransaction tx{SpendAnyone({{coinbase.GetHash(), 0}}, {})};
    const std::vector<OwnCoin> coins{AddOutputs(tx, coinbase.vout.front().nValue, count)};
    m_coins.insert(m_coins.end(), coins.begin(), coins.end());
    return MakeTransactionRef(std::move(tx));
}

Payments Payer::FillBlock()
{
    std::vector<Draft> drafts;
    // Each payment takes two coins and gives two back, so the queue keeps its length, and two
    // coins are enough to go on. The payment that reaches the limit is kept, so the total may pass
    // it by part of that payment.
    for (int64_t weight{0}; weight < BLOCK_WEIGHT_FOR_PAYMENTS;) {
        const Draft& draft{drafts.emplace_back(DraftPayment({TakeOldestCoin(), TakeOldestCoin()}))};
        m_coins.insert(m_coins.end(), draft.outputs.begin(), draft.outputs.end());
        // The draft is still unsigned, so the weight of its witnesses is added ahead at its upper
        // bound.
        weight += GetTransactionWeight(CTransaction{draft.tx}) + WITNESS_MARKER_WEIGHT;
        for (const OwnCoin& input : draft.inputs)
            weight += input.account->taproot_pair.IsValid() ? TAPROOT_WITNESS_WEIGHT : KEY_HASH_WITNESS_WEIGHT;
    }
    return Sign(drafts);
}

Payments Payer::MakeUnconfirmed(size_t count)
{
    std::vector<Draft> drafts;
    for (size_t number{1}; number <= count; ++number) {
        // Payment 4 spends an output of payment 3, and payment 8 one of payment 7. The first is
        // never a child, so a predecessor exists, and no child has a child. A call for 100
        // payments takes 75 coins from the queue.
        const bool is_child{number % CHILD_INTERVAL == 0};
        drafts.push_back(DraftPayment({is_child ? drafts.back().outputs[m_random.DrawBool()] : TakeOldestCoin()}));
    }
    return Sign(drafts);
}

Payer::OwnCoin Payer::TakeOldestCoin()
{
    Assert(!m_coins.empty());
    const OwnCoin coin{m_coins.front()};
    m_coins.pop_front();
    return coin;
}

std::vector<Payer::OwnCoin> Payer::AddOutputs(CMutableTransaction& tx, CAmount total, size_t count)
{
    std::vector<OwnCoin> coins(count);
    for (OwnCoin& coin : coins) {
        // The division drops a remainder, which goes to the fee: 1000 shared by 3 gives 333 each
        // and leaves 1.
        coin.value = total / static_cast<CAmount>(count);
        // Accounts are used in turn across all calls, so neighbouring outputs differ in kind and
        // each payment has one of each. Output 257, counted from 0, goes to account 1, a taproot
        // one.
        coin.account = &m_accounts[m_outputs_made++ % m_accounts.size()];
        tx.vout.emplace_back(coin.value, coin.account->script);
    }
    // Taken only after the last output is added, since each output changes the txid.
    const Txid txid{tx.GetHash()};
    for (uint32_t index{0}; index < count; ++index)
        coins[index].outpoint = {txid, index};
    return coins;
}

Payer::Draft Payer::DraftPayment(std::vector<OwnCoin> inputs)
{
    Draft draft{.inputs = std::move(inputs)};
    // Starts below zero by the fee, which is 300 to 3299. With two inputs of 10'000 and a draw of
    // 700, the total is 19'000 and each output gets 9'500.
    CAmount total{-MIN_FEE - m_random.UniformBelow(FEE_SPREAD)};
    for (const OwnCoin& input : draft.inputs) {
        draft.tx.vin.emplace_back(input.outpoint);
        total += input.value;
    }
    draft.outputs = AddOutputs(draft.tx, total, OUTPUTS_PER_PAYMENT);
    return draft;
}

Signature Payer::SignInput(Draft& draft, uint32_t index, const PrecomputedTransactionData& txdata)
{
    const Account& account{*draft.inputs[index].account};
    auto& witness{draft.tx.vin[index].scriptWitness.stack};
    Signature signature{.pubkey = account.pubkey};
    bool made{false};
    if (account.taproot_pair.IsValid()) {
        ScriptExecutionData execdata{.m_annex_init = true};
        // The signature is written into existing bytes, so they need their full size first.
        signature.bytes.resize(SCHNORR_SIGNATURE_SIZE);
        made = SignatureHashSchnorr(signature.message, execdata, draft.tx, index, SIGHASH_DEFAULT, SigVersion::TAPROOT,
                                    txdata, MissingDataBehavior::ASSERT_FAIL) &&
               account.taproot_pair.SignSchnorr(signature.message, signature.bytes, /*aux=*/uint256{});
        witness = {signature.bytes};
    } else {
        // A version-0 key hash input signs over the pay-to-public-key-hash script of its key, not
        // over the script of the output it spends.
        signature.message = SignatureHash(GetScriptForDestination(PKHash{CPubKey{account.pubkey}}), draft.tx, index,
                                          SIGHASH_ALL, draft.inputs[index].value, SigVersion::WITNESS_V0, &txdata);
        made = account.key.Sign(signature.message, signature.bytes);
        witness = {signature.bytes, account.pubkey};
        // Only the witness gets the hash type byte; the returned signature stays without it.
        witness.front().push_back(SIGHASH_ALL);
    }
    Assert(made);
    return signature;
}

Payments Payer::Sign(std::span<Draft> drafts)
{
    // Each draft has a slot of its own, so the threads need no lock and the order of the result
    // does not depend on them.
    std::vector<std::vector<Signature>> signatures(drafts.size());
    ForEachInParallel(drafts.size(), [&](size_t number) {
        Draft& draft{drafts[number]};
        // A taproot signature commits to the value and script of every coin spent, so all are
        // gathered before the first input is signed.
        std::vector<CTxOut> spent;
        for (const OwnCoin& input : draft.inputs)
            spent.emplace_back(input.value, input.account->script);
        PrecomputedTransactionData txdata;
        // Forced, because which hashes are needed is otherwise judged from the witnesses, and
        // these inputs have none yet.
        txdata.Init(draft.tx, std::move(spent), /*force=*/true);
        for (uint32_t index{0}; index < draft.inputs.size(); ++index)
            signatures[number].push_back(SignInput(draft, index, txdata));
    });

    Payments payments;
    for (size_t number{0}; number < drafts.size(); ++number) {
        payments.txs.push_back(MakeTransactionRef(drafts[number].tx));
        payments.signatures.insert(payments.signatures.end(), signatures[number].begin(), signatures[number].end());
    }
    return payments;
}
