// Looking through the chain again for the wallet's transactions, stopping such a scan, and giving up a transaction
// that will never confirm.

#include "interfaces/chain.h"
#include "interfaces/found_block.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "util/check.h"
#include "util/sync.h"
#include "wallet/db/database.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

// Runs in three stages: reserve the right to scan, check the requested range and find the start
// block under cs_wallet, then scan with cs_wallet released. The heights and start_block are
// therefore a picture taken before the scan, and a reorganisation in between shows up in the scan
// result instead.
JsonValue RescanBlockchainHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Comes before the heights are read, so that the range is checked against a wallet that has
    // caught up with the chain.
    wallet->BlockUntilSyncedToCurrentChain();
    const JsonValue& params{call.request.params};

    WalletRescanReserver reserver{*wallet};
    // Reserving before either lock is taken lets a second rescan fail at once instead of waiting
    // for the first to finish. The reserver lives until the handler returns and is handed to the
    // scan below.
    if (!reserver.reserve(/*with_passphrase=*/true)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }

    // The wallet may not be locked again while the scan needs its keys; its own lock is let go for the scan itself,
    // so that the wallet keeps following the chain and answering other calls meanwhile.
    LOCK(wallet->m_relock_mutex);
    int start_height{0};
    // Stays empty when the caller gives no stop height, and is passed to the scan that way rather
    // than being replaced by the tip height read below.
    std::optional<int> stop_height;
    uint256 start_block;
    {
        // The tip height, the last block hash and the start block are read under one hold of this
        // lock, so they describe the same chain. It is taken after m_relock_mutex, and code that
        // needs both must keep that order to avoid a deadlock.
        LOCK(wallet->cs_wallet);
        EnsureWalletIsUnlocked(*wallet);
        const int tip_height{wallet->GetLastBlockHeight()};
        if (!params[0].IsNull()) {
            start_height = params[0].GetInt<int>();
            // The bound is the wallet's last processed block. With that block at height 100, 0 and
            // 100 pass while -1 and 101 are refused.
            if (start_height < 0 || start_height > tip_height) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid start_height");
            }
        }
        if (!params[1].IsNull()) {
            stop_height = params[1].GetInt<int>();
            if (*stop_height < 0 || *stop_height > tip_height) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid stop_height");
            }
            // Equal heights pass and scan a single block. An omitted start counts as 0 here, so a
            // lone stop height can't fail this test.
            if (*stop_height < start_height) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "stop_height must be greater than start_height");
            }
        }
        interfaces::Chain& chain{wallet->chain()};
        // Asked before scanning so that the caller learns why blocks are unavailable. The causes
        // are tried from the most specific to the least: pruned blocks, then a snapshot still
        // being filled in, then possible corruption.
        if (!chain.hasBlocks(wallet->GetLastBlockHash(), start_height, stop_height)) {
            // Blocks under a snapshot that the node has yet to download are missing too, but not for good.
            if (chain.havePrunedBlocks(start_height, stop_height.value_or(tip_height))) {
                throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Can't rescan beyond pruned data. Use RPC call "
                                                            "getblockchaininfo to determine your pruned height.");
            }
            if (chain.hasAssumedValidChain()) {
                throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                         "Failed to rescan unavailable blocks likely due to an in-progress assumeutxo "
                                         "background sync. Check logs or getchainstates RPC for assumeutxo "
                                         "background sync progress and try again later.");
            }
            throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                     "Failed to rescan unavailable blocks, potentially caused by data corruption. If "
                                     "the issue persists you may want to reindex (see -reindex option).");
        }
        // The lookup starts from the same last block that the range was checked against. A height
        // from 0 to the tip must have an ancestor there, so a miss is an internal error and not a
        // bad argument. It fills start_block for the scan.
        CheckNonFatal(chain.findAncestorByHeight(wallet->GetLastBlockHash(), start_height,
                                                 interfaces::FoundBlock().hash(start_block)));
    }

    // Here cs_wallet is free, but m_relock_mutex and the reservation are still held.
    const CWallet::ScanResult result{
        wallet->ScanForWalletTransactions(start_block, start_height, stop_height, reserver, /*save_progress=*/false)};
    // Just SUCCESS reaches the reply below; the other outcomes throw, so a caller does not get a
    // partial scan reported as a finished one.
    switch (result.status) {
    case CWallet::ScanResult::SUCCESS: break;
    case CWallet::ScanResult::FAILURE:
        // Tells a block lost to a reorganisation from one that could not be read, because the
        // first calls for another try and the second for a look at the data files.
        if (result.left_chain) {
            throw JSONRPCErrorObject(
                RPC_GENERAL_ERROR,
                strprintf("Rescan failed: block %s left the chain while it was scanned, as the chain was reorganised, "
                          "and the scan ended there. The data files are not damaged; scan again once the chain has "
                          "settled.",
                          result.last_failed_block.GetHex()));
        }
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Rescan failed. Potentially corrupted data files.");
    case CWallet::ScanResult::USER_ABORT: throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Rescan aborted.");
    }
    JsonValue reply{JsonValue::Object};
    reply.AppendMember("start_height", start_height);
    // Reports the height actually reached, which can differ from the requested one, and null when
    // no block was scanned.
    reply.AppendMember("stop_height",
                       result.last_scanned_height ? JsonValue{*result.last_scanned_height} : JsonValue{});
    return reply;
}

// Takes neither cs_wallet nor m_relock_mutex itself, the latter being held by a running rescan
// until it ends. Returns false when there is nothing to stop or when a stop is already under way,
// so a repeated call during the same abort gives false.
JsonValue AbortRescanHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    if (!wallet->IsScanning() || wallet->IsAbortingRescan()) return false;
    wallet->AbortRescan();
    return true;
}

// Holds cs_wallet from the lookup to the abandonment, so the transaction that was found is the one
// acted on.
JsonValue AbandonTransactionHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);
    const Txid txid{Txid::FromUint256(ParseHashValue(call.request.params[0], "txid"))};
    // Checked apart from eligibility so that an unknown id and a known but unsuitable transaction
    // give different messages.
    if (!wallet->GetWalletTx(txid)) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    // The result has three states: empty means not eligible, false means eligible but not written
    // to the database, and true means done. Test for emptiness first, since reading an empty
    // optional is undefined.
    const std::optional<bool> written{wallet->AbandonTransaction(txid)};
    if (!written) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not eligible for abandonment");
    // The abandonment would be gone after a restart, so the caller must learn of it.
    if (!*written) {
        throw JSONRPCErrorObject(
            RPC_WALLET_ERROR,
            WithFullDiskCause(wallet->GetDatabase(),
                              Untranslated("Error: the abandonment could not be written to the wallet file"),
                              Untranslated("nothing was abandoned, and the wallet is as it was."))
                .untranslated);
    }
    return JsonValue{};
}

} // namespace

// The order of the arguments fixes the indexes the handler reads: start_height is params[0] and
// stop_height is params[1]. The type check is off for stop_height in the result because the
// handler may return null where a number is declared.
RPCMethod RescanBlockchainMethod()
{
    return {
        .name = "rescanblockchain",
        .description = "Rescan the local blockchain for wallet related transactions.\nNote: Use \"getwalletinfo\" to "
                       "query the scanning progress.\nThe rescan is significantly faster if block filters are "
                       "available\n(using startup option \"-blockfilterindex=1\").\n",
        .args =
            {
                {"start_height", ArgType::NUM, RPCArg::Default{0}, "block height where the rescan should start"},
                {"stop_height", ArgType::NUM, RPCArg::OPTIONAL,
                 "the last block height that should be scanned. If none is provided it will rescan up to the tip at "
                 "return time of this call."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::NUM, "start_height",
                          "The block height where the rescan started (the requested height or 0)"},
                         {ResultType::NUM,
                          "stop_height",
                          "The height of the last rescanned block. May be null in rare cases if there was a reorg and "
                          "the call didn't scan any blocks because they were already scanned in the background.",
                          {},
                          RPCResultOptions{.no_type_check = true}},
                     }}},
        .examples = "\nRescan the whole chain\n" + UsageExamples("rescanblockchain", "", "") +
                    "\nRescan from one height to another, here the genesis block alone, which every chain has\n" +
                    UsageExamples("rescanblockchain", "0 0", "0, 0"),
        .handler = RescanBlockchainHandler,
    };
}

RPCMethod AbortRescanMethod()
{
    return {
        .name = "abortrescan",
        .description = "Stops current wallet rescan triggered by an RPC call, e.g. by a rescanblockchain call.\nNote: "
                       "Use \"getwalletinfo\" to query the scanning progress.\n",
        .results = {{ResultType::BOOL, "", "Whether the abort was successful"}},
        .examples = "\nStart a rescan\n" + CliUsageExample("rescanblockchain", "") +
                    "\nAbort the running wallet rescan\n" + CliUsageExample("abortrescan", "") +
                    "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("abortrescan", ""),
        .handler = AbortRescanHandler,
    };
}

RPCMethod AbandonTransactionMethod()
{
    // The quotes are part of the value, so the same text serves as a shell argument and as a JSON
    // string.
    const std::string txid{"\"1f86616737d7337c582fd3014b4583a31c5374fcd3198928da2eb2135138eed5\""};
    return {
        .name = "abandontransaction",
        .description =
            "Mark in-wallet transaction <txid> as abandoned\nThis will mark this transaction and all its "
            "in-wallet descendants as abandoned which will allow\nfor their inputs to be respent.  It can be "
            "used to replace \"stuck\" or evicted transactions.\nIt only works on transactions which are "
            "not included in a block and are not currently in the mempool.\nIt has no effect on "
            "transactions which are already abandoned.\n",
        .args = {{"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples("abandontransaction", txid, txid),
        .handler = AbandonTransactionHandler,
    };
}

} // namespace wallet
