/*
 * Looks up and updates a map from outpoint to what the caller knows of that input. Select and
 * SetInputWeight create a missing entry, while the const getters go through find, so a query never
 * selects anything. An empty answer means that the outpoint is not selected or that the value was
 * never given.
 */
#include "wallet/spend/coincontrol.h"

#include "common/args.h"
#include "util/check.h"

namespace wallet {

CTxOut PreselectedInput::GetTxOut() const
{
    Assert(m_txout.has_value());
    return *m_txout;
}

CCoinControl::CCoinControl()
    : m_avoid_partial_spends{gArgs.GetBoolArg("-avoidpartialspends", DEFAULT_AVOIDPARTIALSPENDS)}
{}

bool CCoinControl::IsExternalSelected(const COutPoint& outpoint) const
{
    const auto it{m_selected.find(outpoint)};
    // An entry made by SetInputWeight alone has no output, so it is selected but not external.
    return it != m_selected.end() && it->second.HasTxOut();
}

std::optional<CTxOut> CCoinControl::GetExternalOutput(const COutPoint& outpoint) const
{
    const auto it{m_selected.find(outpoint)};
    // HasTxOut is tested first because GetTxOut aborts without an output.
    if (it == m_selected.end() || !it->second.HasTxOut()) return std::nullopt;
    return it->second.GetTxOut();
}

PreselectedInput& CCoinControl::Select(const COutPoint& outpoint)
{
    PreselectedInput& input{m_selected[outpoint]};
    // Selecting A, B, then A again leaves B at 1, A at 2 and the counter at 3; position 0 is not
    // reused.
    input.SetPosition(m_selection_pos);
    ++m_selection_pos;
    return input;
}

std::vector<COutPoint> CCoinControl::ListSelected() const
{
    std::vector<COutPoint> outpoints;
    outpoints.reserve(m_selected.size());
    for (const auto& [outpoint, input] : m_selected) {
        outpoints.push_back(outpoint);
    }
    return outpoints;
}

void CCoinControl::SetInputWeight(const COutPoint& outpoint, int64_t weight)
{
    m_selected[outpoint].SetInputWeight(weight);
}

std::optional<int64_t> CCoinControl::GetInputWeight(const COutPoint& outpoint) const
{
    const auto it{m_selected.find(outpoint)};
    return it == m_selected.end() ? std::nullopt : it->second.GetInputWeight();
}

std::optional<uint32_t> CCoinControl::GetSequence(const COutPoint& outpoint) const
{
    const auto it{m_selected.find(outpoint)};
    return it == m_selected.end() ? std::nullopt : it->second.GetSequence();
}

std::pair<std::optional<CScript>, std::optional<CScriptWitness>>
CCoinControl::GetScripts(const COutPoint& outpoint) const
{
    const auto it{m_selected.find(outpoint)};
    // Looks the same as a selected input without scripts; IsSelected tells them apart.
    if (it == m_selected.end()) return {std::nullopt, std::nullopt};
    return it->second.GetScripts();
}

std::optional<uint32_t> CCoinControl::GetSelectionPos(const COutPoint& outpoint) const
{
    const auto it{m_selected.find(outpoint)};
    return it == m_selected.end() ? std::nullopt : it->second.GetPosition();
}

} // namespace wallet
