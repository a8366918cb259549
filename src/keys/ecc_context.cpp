/*
 * Manages the one signing context through a file-wide pointer, which the constructor of
 * `ECC_Context` fills and its destructor clears. The pointer has no lock, so neither may run while
 * another thread signs.
 */
#include "keys/ecc_context.h"

#include "keys/key.h"
#include "support/secure_allocator.h"
#include "util/check.h"
#include "util/random.h"

#include <secp256k1.h>

#include <array>
#include <utility>

namespace {

secp256k1_context* secp256k1_context_sign{nullptr};

void ECC_Start()
{
    Assert(secp256k1_context_sign == nullptr);
    secp256k1_context* const ctx{secp256k1_context_create(SECP256K1_CONTEXT_NONE)};
    Assert(ctx != nullptr);

    // Blinds the multiplications by secrets against side channels.
    const auto seed{make_secure_unique<std::array<unsigned char, 32>>()};
    GetRandomBytes(*seed);
    Assert(secp256k1_context_randomize(ctx, seed->data()));
    // Published last, so that `GetSigningContext` never returns a context that is not yet
    // randomized.
    secp256k1_context_sign = ctx;
}

void ECC_Stop()
{
    // Clearing the pointer lets a later `ECC_Context` pass the null check in `ECC_Start`.
    if (auto* const ctx{std::exchange(secp256k1_context_sign, nullptr)}) secp256k1_context_destroy(ctx);
}

} // namespace

ECC_Context::ECC_Context()
{
    ECC_Start();
}

ECC_Context::~ECC_Context()
{
    ECC_Stop();
}

const secp256k1_context* GetSigningContext()
{
    return secp256k1_context_sign;
}

bool ECC_InitSanityCheck()
{
    const CKey key{GenerateRandomKey()};
    return key.VerifyPubKey(key.GetPubKey());
}
