#pragma once

struct secp256k1_context_struct;

/// Keeps the process-wide signing context alive. Only one may exist, from before the first use of a private key until
/// after the last. Verification needs none.
class ECC_Context
{
public:
    ECC_Context();
    ~ECC_Context();

    ECC_Context(const ECC_Context&) = delete;
    ECC_Context& operator=(const ECC_Context&) = delete;
};

/// The context for whatever multiplies the generator by a secret; null while no `ECC_Context` exists.
const secp256k1_context_struct* GetSigningContext();

/// Whether a fresh key signs what its public key verifies.
[[nodiscard]] bool ECC_InitSanityCheck();
