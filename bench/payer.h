#pragma once

#include "bench/signatures.h"
#include "keys/key.h"
#include "primitives/transaction.h"
#include "script/sighash.h"
#include "util/random.h"

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

/// Signed transactions, parents first, and every signature in them.
struct Payments {
    std::vector<CTransactionRef> txs;
    std::vector<Signature> signatures;
};

/// Makes standard transactions with real signatures, the same ones on every run. Half of its coins pay to a version-0
/// key hash, and half to a taproot key. Every payment has two outputs, and pays a fee drawn from a wide range.
class Payer
{
public:
    Payer();

    /// Splits the first output of one of the chain fixture's coinbases into `count` coins of ours.
    CTransactionRef Fund(const CTransaction& coinbase, size_t count);

    /// Enough two-input payments to fill a block. Their outputs are spent by later calls, after all older coins.
    Payments FillBlock();

    /// One-input payments whose outputs are never spent by a later call. Every fourth spends its predecessor.
    Payments MakeUnconfirmed(size_t count);

private:
    struct Account {
        CKey key;
        /// Invalid for a version-0 account.
        KeyPair taproot_pair;
        std::vector<unsigned char> pubkey;
        CScript script;
    };
    struct OwnCoin {
        COutPoint outpoint;
        CAmount value;
        const Account* account;
    };
    /// A transaction that lacks only its witnesses, so its txid is final.
    struct Draft {
        CMutableTransaction tx;
        std::vector<OwnCoin> inputs;
        std::vector<OwnCoin> outputs;
    };

    static Account MakeAccount(const uint256& secret, bool taproot);
    static Signature SignInput(Draft& draft, uint32_t index, const PrecomputedTransactionData& txdata);
    static Payments Sign(std::span<Draft> drafts);

    OwnCoin TakeOldestCoin();
    /// Gives `tx` its outputs, which share `total` equally, and returns them.
    std::vector<OwnCoin> AddOutputs(CMutableTransaction& tx, CAmount total, size_t count);
    Draft DraftPayment(std::vector<OwnCoin> inputs);

    FastRandomContext m_random{uint256{}};
    std::vector<Account> m_accounts;
    size_t m_outputs_made{0};
    std::deque<OwnCoin> m_coins;
};
