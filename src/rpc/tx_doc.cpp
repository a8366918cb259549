/*
 * Builds the description of a decoded transaction's members for help texts, shaped by
 * `TxDocOptions`. `TxDoc` first rejects options that lack the one they depend on, then lists the
 * members, with nested descriptions for inputs and outputs. Elision comes last and only marks
 * members, so the full structure stays in the result while the help text shows less of it.
 */
#include "rpc/tx_doc.h"

#include "rpc/result_helpers.h"
#include "util/amount.h"
#include "util/check.h"

#include <utility>

namespace {

RPCResult PrevoutDoc(const TxDocOptions& opts)
{
    // `prevout_optional` changes only whether the member may be absent; it has no effect unless
    // `prevout` is set, since this is not called otherwise.
    return {ResultType::OBJ,
            "prevout",
            opts.prevout_optional ? RPCResult::OPTIONAL : RPCResult::REQUIRED,
            opts.prevout_doc.value_or("The previous output, omitted if block undo data is not available"),
            {
                {ResultType::BOOL, "generated", "Coinbase or not"},
                {ResultType::NUM, "height", "The height of the prevout"},
                {ResultType::AMOUNT, "value", "The value in " + CURRENCY_UNIT},
                {ResultType::OBJ, "scriptPubKey", "", ScriptPubKeyDoc()},
            }};
}

RPCResult InputDoc(const TxDocOptions& opts)
{
    RPCResults fields{
        {ResultType::STR_HEX, "coinbase", RPCResult::OPTIONAL, "The coinbase value (only if coinbase transaction)"},
        {ResultType::STR_HEX, "txid", RPCResult::OPTIONAL, "The transaction id (if not coinbase transaction)"},
        {ResultType::NUM, "vout", RPCResult::OPTIONAL, "The output number (if not coinbase transaction)"},
        {ResultType::OBJ,
         "scriptSig",
         RPCResult::OPTIONAL,
         "The script (if not coinbase transaction)",
         {
             {ResultType::STR, "asm", "Disassembly of the signature script"},
             {ResultType::STR_HEX, "hex", "The raw signature script bytes, hex-encoded"},
         }},
        {ResultType::ARR,
         "txinwitness",
         RPCResult::OPTIONAL,
         "",
         {{ResultType::STR_HEX, "hex", "hex-encoded witness data (if any)"}}},
        {ResultType::NUM, "sequence", "The script sequence number"},
    };
    // Must run before "prevout" is inserted, or that member would be elided with the rest.
    if (opts.vin_inner_elision) fields = ElideResults(std::move(fields), *opts.vin_inner_elision);
    // Inserting before the last element puts "prevout" ahead of "sequence", so a new member added
    // at the end of the list above would shift its place.
    if (opts.prevout) fields.insert(fields.end() - 1, PrevoutDoc(opts));
    // An explicit `vin_item_doc` wins; otherwise the text depends on whether the input's members
    // are elided.
    return {ResultType::OBJ, "", opts.vin_item_doc.value_or(opts.vin_inner_elision ? "utxo being spent" : ""),
            std::move(fields)};
}

RPCResult OutputDoc(const TxDocOptions& opts)
{
    RPCResults fields{
        {ResultType::AMOUNT, "value", "The value in " + CURRENCY_UNIT},
        {ResultType::NUM, "n", "index"},
        {ResultType::OBJ, "scriptPubKey", "", ScriptPubKeyDoc()},
    };
    if (opts.ischange)
        fields.push_back(
            {ResultType::BOOL, "ischange", RPCResult::OPTIONAL, "Output script is change (only present if true)"});
    return {ResultType::OBJ, "", "", std::move(fields)};
}

void Elide(RPCResults& fields, const TxDocOptions& opts)
{
    const bool with_summary{opts.elision_mode == ElisionMode::WithSummary};
    for (RPCResult& field : fields) {
        // "vin" stays so that its own inner elision can show. The fee stays only next to a
        // summary; `WithoutSummary` silences it too.
        const bool stays{(field.m_key == "vin" && opts.vin_inner_elision) || (field.m_key == "fee" && with_summary)};
        if (!stays) field.m_opts.elision = RPCResultOptions::SILENT;
    }
    // Must follow the loop, which has just silenced this first member. With a summary and a fee,
    // "txid" carries the summary line, "hash" to "vout" are silent, and "fee" is shown in full.
    if (with_summary) fields.front().m_opts.elision = *opts.elision_summary;
}

} // namespace

RPCResults TxDoc(const TxDocOptions& opts)
{
    // Each check reads as "the first option implies the second": a replacement text without its
    // member would otherwise be dropped unnoticed.
    CheckNonFatal(!opts.fee_doc || opts.fee);
    CheckNonFatal(!opts.prevout_doc || opts.prevout);
    CheckNonFatal(!opts.vin_item_doc || opts.vin_inner_elision);
    // `Elide` dereferences the summary without a test of its own and relies on this.
    CheckNonFatal(opts.elision_mode != ElisionMode::WithSummary || opts.elision_summary.has_value());

    // "txid" must stay first, as `Elide` hangs the summary on the front member. The range given
    // for the weight follows from vsize being a quarter of it, rounded up: a weight of 561 gives a
    // vsize of 141, and 141*4-3 is 561 again.
    RPCResults fields{
        {ResultType::STR_HEX, "txid", opts.txid_field_doc},
        {ResultType::STR_HEX, "hash", "The transaction hash (differs from txid for witness transactions)"},
        {ResultType::NUM, "size", "The serialized transaction size"},
        {ResultType::NUM, "vsize", "The virtual transaction size (differs from size for witness transactions)"},
        {ResultType::NUM, "weight", "The transaction's weight (between vsize*4-3 and vsize*4)"},
        {ResultType::NUM, "version", "The version"},
        {ResultType::NUM_UNIX_TIME, "locktime", "The lock time"},
        {ResultType::ARR, "vin", "", {InputDoc(opts)}},
        {ResultType::ARR, "vout", "", {OutputDoc(opts)}},
    };
    if (opts.fee) {
        fields.push_back({ResultType::NUM, "fee", RPCResult::OPTIONAL,
                          opts.fee_doc.value_or("transaction fee in " + CURRENCY_UNIT +
                                                ", omitted if block undo data is not available")});
    }
    if (opts.hex) fields.push_back({ResultType::STR_HEX, "hex", "The hex-encoded transaction data"});
    // Runs after the fee and the hex data are added, so that these are subject to elision as well.
    if (opts.elision_mode != ElisionMode::None) Elide(fields, opts);
    return fields;
}
