#pragma once

#include <string>
#include <utility>

/// How a block or header is invalid, which decides what becomes of it and of its sender.
enum class BlockValidationResult {
    BLOCK_RESULT_UNSET,
    BLOCK_CONSENSUS,       ///< Breaks a rule in its body, its transactions or its context.
    BLOCK_CACHED_INVALID,  ///< Was found invalid before.
    BLOCK_INVALID_HEADER,  ///< Has bad work, difficulty, time, version or merged-mining proof.
    BLOCK_MUTATED,         ///< Is not the body that its header commits to; the header may be fine.
    BLOCK_MISSING_PREV,    ///< Builds on an unknown block.
    BLOCK_INVALID_PREV,    ///< Builds on an invalid block.
    BLOCK_TIME_FUTURE,     ///< Is too far ahead of our clock, and may be accepted later.
    BLOCK_HEADER_LOW_WORK, ///< Belongs to a chain not yet shown to have enough work.
};

enum class TxValidationResult {
    TX_RESULT_UNSET,
    TX_CONSENSUS,           ///< Breaks a consensus rule.
    TX_INPUTS_NOT_STANDARD, ///< Spends outputs in a way that our policy refuses.
    TX_NOT_STANDARD,        ///< Is otherwise not standard.
    TX_MISSING_INPUTS,      ///< Spends an output that is unknown or spent.
    TX_PREMATURE_SPEND,     ///< Is still locked, or spends an immature coinbase.
    TX_WITNESS_MUTATED,     ///< Has a bad witness; the same txid with another may be fine.
    TX_WITNESS_STRIPPED,    ///< Lacks its witness.
    TX_CONFLICT,            ///< Is already known, perhaps with another witness.
    TX_MEMPOOL_POLICY,      ///< Breaks a replacement, topology or size rule of the pool.
    TX_NO_MEMPOOL,          ///< There is no pool to accept it into.
    TX_RECONSIDERABLE,      ///< Pays too little alone, and may pass in a package.
};

enum class PackageValidationResult {
    PACKAGE_RESULT_UNSET,
    PACKAGE_POLICY,        ///< Breaks a rule for packages as a whole.
    PACKAGE_TX,            ///< Holds a transaction that failed.
    PACKAGE_MEMPOOL_ERROR, ///< Was valid, but adding it to the pool went wrong.
};

/// The outcome of a check: valid, invalid, or undecided because of a local error such as a failing disk.
template <typename Result>
class ValidationState
{
public:
    /// Replaces any earlier verdict, though an error stays an error. Returns false, for `return state.Invalid(...)`.
    bool Invalid(Result result, std::string reject_reason, std::string debug_message = {})
    {
        m_result = result;
        m_reject_reason = std::move(reject_reason);
        m_debug_message = std::move(debug_message);
        if (!IsError()) m_mode = Mode::Invalid;
        return false;
    }

    /// Records a failure that says nothing about the thing checked. An earlier reason is kept. Returns false.
    bool Error(std::string reject_reason)
    {
        if (IsValid()) m_reject_reason = std::move(reject_reason);
        m_mode = Mode::Error;
        return false;
    }

    bool IsValid() const { return m_mode == Mode::Valid; }
    bool IsInvalid() const { return m_mode == Mode::Invalid; }
    bool IsError() const { return m_mode == Mode::Error; }
    Result GetResult() const { return m_result; }
    const std::string& GetRejectReason() const { return m_reject_reason; }
    const std::string& GetDebugMessage() const { return m_debug_message; }

    std::string ToString() const
    {
        if (IsValid()) return "Valid";
        return m_debug_message.empty() ? m_reject_reason : m_reject_reason + ", " + m_debug_message;
    }

private:
    enum class Mode { Valid, Invalid, Error };

    Mode m_mode{Mode::Valid};
    Result m_result{};
    std::string m_reject_reason;
    std::string m_debug_message;
};

// Classes rather than aliases, so that headers can declare them ahead.
class BlockValidationState : public ValidationState<BlockValidationResult>
{
};
class TxValidationState : public ValidationState<TxValidationResult>
{
};
class PackageValidationState : public ValidationState<PackageValidationResult>
{
};
