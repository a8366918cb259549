// Taking in one proven transaction without a rescan, for wallets on pruned nodes, and dropping one again.

#include "common/hex_forms.h"
#include "interfaces/chain.h"
#include "interfaces/found_block.h"
#include "primitives/partial_merkle_tree.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "serialize/streams.h"
#include "util/sync.h"
#include "util/translation.h"
#include "wallet/db/database.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <utility>

namespace wallet {
namespace {

// Two RPC handlers and the factories that describe them. The import handler stores a transaction
// only after a chain of checks: the proof's tree must hash to the merkle root in its header, that
// header must belong to the wallet's chain, the transaction must be among the proof's matches, and
// it must concern the wallet. It is then recorded as confirmed, at the block and position the
// proof gave. The removal handler drops one transaction by id, and only when the deprecated
// command has been enabled.
const std::string REMOVE_DEPRECATION_TEXT{"This feature will be removed in the next major release. Start quorvaned "
                                          "with the `-deprecatedrpc=removeprunedfunds` option in order to use this."};

JsonValue ImportPrunedFunds(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    CMutableTransaction tx;
    if (!DecodeHexTx(tx, call.request.params[0].GetString())) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed. Make sure the tx has at least one input.");
    }
    const std::vector<unsigned char> bytes{ParseHexValue(call.request.params[1], "proof")};
    CMerkleBlock proof;
    SpanReader{bytes} >> proof;

    std::vector<Txid> matches;
    std::vector<unsigned int> positions;
    // ExtractMatches fills both vectors and returns the root it computed from the tree. Comparing
    // that with the header ties the matched ids to this header, but says nothing yet about whether
    // the header is in the chain; the ancestor lookup below settles that.
    if (proof.m_tree.ExtractMatches(matches, positions) != proof.m_header.hashMerkleRoot) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Something wrong with merkleblock");
    }

    // Held from reading the wallet's last block up to AddToWallet, so the height found below is
    // stored against the same tip it was looked up from.
    LOCK(wallet->cs_wallet);
    int height;
    if (!wallet->chain().findAncestorByHash(wallet->GetLastBlockHash(), proof.m_header.GetHash(),
                                            interfaces::FoundBlock{}.height(height))) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found in chain");
    }
    const Txid txid{tx.GetHash()};
    const auto match{std::find(matches.begin(), matches.end(), txid)};
    if (match == matches.end()) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");
    }
    // The two vectors run in parallel, so the index of the match selects its position in the
    // block. With matches {a, b} and positions {3, 7}, a txid equal to b has index 1 and gives
    // position 7.
    const auto position{static_cast<int>(positions[match - matches.begin()])};

    // This empties tx, so its hash has to be taken before this line.
    const CTransactionRef transaction{MakeTransactionRef(std::move(tx))};
    // Refused before anything is written, so a transaction unrelated to the wallet leaves no
    // record.
    if (!wallet->IsMineTx(*transaction)) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                 "No addresses in wallet correspond to included transaction");
    }
    // A record that could not be written would be gone after a restart, so the caller must learn of it.
    if (!wallet->AddToWallet(transaction, TxStateConfirmed{proof.m_header.GetHash(), height, position})) {
        throw JSONRPCErrorObject(
            RPC_WALLET_ERROR,
            WithFullDiskCause(wallet->GetDatabase(),
                              Untranslated("Error: the transaction could not be written to the wallet file"),
                              Untranslated("the transaction was not added, and the wallet is as it was."))
                .untranslated);
    }
    return JsonValue{};
}

JsonValue RemovePrunedFunds(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // The wallet's chain interface answers whether the option was given, which is why the wallet
    // is looked up first. The name passed here must match the one in the deprecation text.
    if (!wallet->chain().rpcEnableDeprecated("removeprunedfunds")) {
        throw JSONRPCErrorObject(RPC_DEPRECATED, "DEPRECATION WARNING: " + REMOVE_DEPRECATION_TEXT);
    }
    LOCK(wallet->cs_wallet);
    const Txid txid{Txid::FromUint256(ParseHashValue(call.request.params[0], "txid"))};
    // The result is declared in the if statement so that its error text is still at hand inside
    // the failure branch.
    if (const auto removed{wallet->RemoveTxs({txid})}; !removed) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                 WithFullDiskCause(wallet->GetDatabase(), ResultErrorText(removed),
                                                   Untranslated("the transaction was not removed, and the wallet is "
                                                                "as it was."))
                                     .untranslated);
    }
    return JsonValue{};
}

} // namespace

// The order of the arguments is a contract with the handler, which reads the transaction as
// params[0] and the proof as params[1].
RPCMethod ImportPrunedFundsMethod()
{
    return {
        .name = "importprunedfunds",
        .description = "Imports funds without rescan. Corresponding address or script must previously be included in "
                       "wallet. Aimed towards pruned wallets. The end-user is responsible to import additional "
                       "transactions that subsequently spend the imported outputs or rescan after the point in the "
                       "blockchain the transaction is included.\n",
        .args =
            {
                {"rawtransaction", ArgType::STR_HEX, RPCArg::REQUIRED,
                 "A raw transaction in hex funding an already-existing address in wallet"},
                {"txoutproof", ArgType::STR_HEX, RPCArg::REQUIRED,
                 "The hex output from gettxoutproof that contains the transaction"},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = "",
        .handler = ImportPrunedFunds,
    };
}

RPCMethod RemovePrunedFundsMethod()
{
    // The quotes are part of the string, since both usage examples below need the id as a JSON
    // string.
    const std::string txid{"\"0c1a94f3961b33bd4d75a55ae7a622a9949ff382480398a6ff5f22ce5fa98a59\""};
    return {
        .name = "removeprunedfunds",
        .description = "(DEPRECATED) " + REMOVE_DEPRECATION_TEXT +
                       "\nDeletes the specified transaction from the wallet. Meant for use with pruned wallets and as "
                       "a companion to importprunedfunds. This will affect wallet balances.\n",
        .args = {{"txid", ArgType::STR_HEX, RPCArg::REQUIRED,
                  "The hex-encoded id of the transaction you are deleting"}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = CliUsageExample("removeprunedfunds", txid) + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("removeprunedfunds", txid),
        .handler = RemovePrunedFunds,
    };
}

} // namespace wallet
