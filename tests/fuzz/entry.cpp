/*
 * Prepares the process once, then hands the bytes of each input to the linked target's `FuzzOne`.
 */
#include "common/chain_selection.h"
#include "crypto/sha256.h"
#include "fuzz/fuzz.h"
#include "keys/ecc_context.h"
#include "logging/logger.h"
#include "util/check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Assert(GlobalLogger().StartLogging()); // To nowhere, so that lines do not pile up.
    SHA256AutoDetect();
    // Static, so that it outlives this call and serves every input.
    static const ECC_Context ecc_context;
    SelectParams(ChainType::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input{data, size};
    FuzzOne(input);
    return 0;
}
