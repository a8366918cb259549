#include "fuzz/fuzz.h"
#include "psbt/analysis.h"
#include "psbt/psbt.h"
#include "support/bytes.h"
#include "util/check.h"

/// A partially signed transaction that can be read can be written, read again, analysed, combined and finalised.
void FuzzOne(FuzzedDataProvider& input)
{
    auto psbt{ParsePsbtBytes(AsBytes("psqt\xff" + input.ConsumeRemainingBytesAsString()))};
    if (!psbt) return;

    const std::string text{EncodePsbtBase64(*psbt)};
    const auto again{ParsePsbtFromBase64(text)};
    Assert(again && EncodePsbtBase64(*again) == text);

    AnalyzePSBT(*psbt);
    CombinePSBTs({*psbt, *again});
    CMutableTransaction final_tx;
    FinalizeAndExtractPSBT(*psbt, final_tx);
}
