#pragma once

// The caller's instructions for one spend.

#include "common/fee_modes.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "script/signing_provider.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace wallet {

/// The most confirmations that a coin may have, unless the caller says otherwise.
inline constexpr int DEFAULT_MAX_DEPTH{9'999'999};
/// Whether coins paying one script are spent all together (-avoidpartialspends).
inline constexpr bool DEFAULT_AVOIDPARTIALSPENDS{false};

/// What the caller knows about one pre-selected input. Every field is optional; the setters overwrite.
class PreselectedInput
{
public:
    void SetTxOut(const CTxOut& txout) { m_txout = txout; }
    /// Only for an input that has its output; aborts otherwise.
    CTxOut GetTxOut() const;
    bool HasTxOut() const { return m_txout.has_value(); }

    /// The weight of the whole signed input, which replaces the wallet's estimate.
    void SetInputWeight(int64_t weight) { m_weight = weight; }
    std::optional<int64_t> GetInputWeight() const { return m_weight; }

    void SetSequence(uint32_t sequence) { m_sequence = sequence; }
    std::optional<uint32_t> GetSequence() const { return m_sequence; }

    void SetScriptSig(const CScript& script) { m_script_sig = script; }
    void SetScriptWitness(const CScriptWitness& witness) { m_script_witness = witness; }
    bool HasScripts() const { return m_script_sig.has_value() || m_script_witness.has_value(); }
    std::pair<std::optional<CScript>, std::optional<CScriptWitness>> GetScripts() const
    {
        return {m_script_sig, m_script_witness};
    }

    void SetPosition(uint32_t position) { m_pos = position; }
    std::optional<uint32_t> GetPosition() const { return m_pos; }

private:
    /// Present for an input that is not the wallet's own.
    std::optional<CTxOut> m_txout;
    std::optional<int64_t> m_weight;
    std::optional<uint32_t> m_sequence;
    std::optional<CScript> m_script_sig;
    std::optional<CScriptWitness> m_script_witness;
    /// When the input was last selected.
    std::optional<uint32_t> m_pos;
};

/// The instructions that a caller gives for one spend, passed read-only down the spend path. It belongs to one
/// operation on one thread and takes no lock.
class CCoinControl
{
public:
    /// Where change goes; with no destination, the wallet reserves a change address.
    CTxDestination m_change_dest = CNoDestination{};
    /// The address kind of a generated change address.
    std::optional<OutputType> m_change_type;
    /// Outputs that do not count as safe to spend may be used.
    bool m_include_unsafe_inputs{false};
    /// Automatic selection may add coins beside the pre-selected ones.
    bool m_allow_other_inputs{true};
    /// `m_fee_rate` applies unchecked against the wallet's minimum.
    bool m_override_fee_rate{false};
    std::optional<CFeeRate> m_fee_rate;
    /// The confirmation target of the fee estimate, in blocks.
    std::optional<unsigned int> m_confirm_target;
    /// Whether the inputs signal replaceability; the wallet's default when absent.
    std::optional<bool> m_signal_rbf;
    /// Coins paying one script are spent together or not at all.
    bool m_avoid_partial_spends;
    /// Coins sent to addresses already used are left out, when the wallet tracks reuse.
    bool m_avoid_address_reuse{false};
    FeeEstimateMode m_fee_mode{FeeEstimateMode::UNSET};
    int m_min_depth{0};
    int m_max_depth{DEFAULT_MAX_DEPTH};
    /// Solving data for inputs that the wallet cannot size by itself.
    FlatSigningProvider m_external_provider;
    uint32_t m_version{CMutableTransaction::DEFAULT_VERSION};
    /// Chosen by the spend path when absent.
    std::optional<uint32_t> m_locktime;
    /// The spend path allows 260 to 400000 and takes the standard limit when absent.
    std::optional<int> m_max_tx_weight;

    /// Reads -avoidpartialspends now; later changes of the option leave this object alone.
    CCoinControl();

    bool HasSelected() const { return !m_selected.empty(); }
    bool IsSelected(const COutPoint& outpoint) const { return m_selected.contains(outpoint); }
    /// Selected, and given the output it spends.
    bool IsExternalSelected(const COutPoint& outpoint) const;
    std::optional<CTxOut> GetExternalOutput(const COutPoint& outpoint) const;

    /// Selects the outpoint, or moves it behind all earlier selections with its data kept. The reference lasts until
    /// the entry is removed.
    PreselectedInput& Select(const COutPoint& outpoint);
    void UnSelect(const COutPoint& outpoint) { m_selected.erase(outpoint); }
    /// Positions handed out later still follow those handed out before.
    void UnSelectAll() { m_selected.clear(); }
    /// In outpoint order, not in the order of selection.
    std::vector<COutPoint> ListSelected() const;

    /// Selects the outpoint if needed, without giving it a position.
    void SetInputWeight(const COutPoint& outpoint, int64_t weight);
    std::optional<int64_t> GetInputWeight(const COutPoint& outpoint) const;
    std::optional<uint32_t> GetSequence(const COutPoint& outpoint) const;
    std::pair<std::optional<CScript>, std::optional<CScriptWitness>> GetScripts(const COutPoint& outpoint) const;

    /// The position of an outpoint's last selection; nothing for an outpoint without one.
    std::optional<uint32_t> GetSelectionPos(const COutPoint& outpoint) const;
    /// How many selections have been made over the life of this object.
    uint32_t SelectionCount() const { return m_selection_pos; }

private:
    std::map<COutPoint, PreselectedInput> m_selected;
    uint32_t m_selection_pos{0};
};

} // namespace wallet
