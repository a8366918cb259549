// The input is one partially signed transaction without its magic bytes, perhaps followed by a second one, also
// without them. Each that can be read can be written, read again, analysed and finalised; the second is merged into
// the first, and its inputs and outputs are added to a copy of the first.

#include "fuzz/fuzz.h"
#include "psbt/analysis.h"
#include "psbt/psbt.h"
#include "support/bytes.h"
#include "util/check.h"

#include <exception>
#include <optional>
#include <span>
#include <string>

namespace {

const std::string MAGIC{"psqt\xff"};

/// The record at the front of `bytes`, which are advanced past it; nothing if it cannot be read.
std::optional<PartiallySignedTransaction> ReadFront(std::span<const std::byte>& bytes)
{
    const std::string framed{MAGIC + std::string{reinterpret_cast<const char*>(bytes.data()), bytes.size()}};
    SpanReader stream{AsBytes(framed)};
    PartiallySignedTransaction record;
    try {
        stream >> record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    bytes = bytes.last(stream.size());
    return record;
}

void CheckAlone(const PartiallySignedTransaction& psbt)
{
    const std::string text{EncodePsbtBase64(psbt)};
    const auto again{ParsePsbtFromBase64(text)};
    Assert(again && EncodePsbtBase64(*again) == text);

    AnalyzePSBT(psbt);
    CombinePSBTs({psbt, *again});
    PartiallySignedTransaction finalised{psbt};
    CMutableTransaction final_tx;
    FinalizeAndExtractPSBT(finalised, final_tx);
}

/// Whatever a merge or an addition leaves must still be a record that reads back as itself.
void CheckWritable(const PartiallySignedTransaction& psbt)
{
    const std::string text{EncodePsbtBase64(psbt)};
    const auto again{ParsePsbtFromBase64(text)};
    Assert(again && EncodePsbtBase64(*again) == text);
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    const std::string bytes{input.ConsumeRemainingBytesAsString()};
    std::span<const std::byte> rest{AsBytes(bytes)};
    const auto first{ReadFront(rest)};
    if (!first) return;
    CheckAlone(*first);
    if (rest.empty()) return;
    const auto second{ReadFront(rest)};
    if (!second) return;
    CheckAlone(*second);

    PartiallySignedTransaction merged{*first};
    if (merged.Merge(*second)) {
        CheckWritable(merged);
        // Merging is idempotent: what the second knows is already there.
        PartiallySignedTransaction twice{merged};
        Assert(twice.Merge(*second));
        Assert(EncodePsbtBase64(twice) == EncodePsbtBase64(merged));
    }

    PartiallySignedTransaction grown{*first};
    for (const PSBTInput& in : second->inputs)
        std::ignore = grown.AddInput(in);
    for (const PSBTOutput& out : second->outputs)
        std::ignore = grown.AddOutput(out);
    CheckWritable(grown);
    CMutableTransaction final_tx;
    FinalizeAndExtractPSBT(grown, final_tx);
}
