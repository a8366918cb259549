/*
 * Signs one input by classifying its script and peeling off the layers from the outside in: output
 * script, P2SH redeem script, witness script. `SignStep` handles a single layer, and its stack is
 * either what satisfies the script or, for a script hash, the script to go on with. `Solve` chains
 * these steps and places the final stack in the scriptSig or the witness. Signatures, scripts and
 * missing items go into the shared `m_sigdata`, so a pass that falls short still leaves data
 * another signer can build on.
 */
#include "script/input_signer.h"

#include "crypto/ripemd160.h"

#include <utility>

namespace {

/// Writes each element with the shortest push, as the standard rules demand.
CScript PushAll(const ScriptStack& stack)
{
    constexpr uint8_t MINUS_ONE{0x81};
    CScript script;
    for (const StackElement& element : stack) {
        // The numbers 1 to 16 and -1 have opcodes of their own: {5} becomes OP_5 and {0x81}
        // becomes OP_1NEGATE. A longer push of the same value would break the minimal push rule.
        if (element.size() == 1 && element[0] >= 1 && element[0] <= 16) {
            script.PushInt64(element[0]);
        } else if (element.size() == 1 && element[0] == MINUS_ONE) {
            script << OP_1NEGATE;
        } else {
            script << element;
        }
    }
    return script;
}

/// A script's id is the RIPEMD-160 of its SHA-256, and the program is that SHA-256.
CScriptID ScriptIdOfWitnessProgram(std::span<const uint8_t> program)
{
    CScriptID id;
    CRIPEMD160{}.Write(program.data(), program.size()).Finalize(id.data());
    return id;
}

} // namespace

bool InputSigner::Solve(const CScript& script_pubkey)
{
    Step step{SignStep(script_pubkey, SigVersion::BASE)};

    const bool is_p2sh{step.solved && step.type == TxoutType::SCRIPTHASH};
    if (is_p2sh) {
        m_sigdata.redeem_script = CScript(step.stack[0].begin(), step.stack[0].end());
        step = SignStep(m_sigdata.redeem_script, SigVersion::BASE);
        // P2SH applies once: a redeem script that is itself P2SH is not followed as a further
        // layer.
        step.solved &= step.type != TxoutType::SCRIPTHASH;
    }

    const auto move_to_witness{[&] {
        m_sigdata.witness = true;
        // Leaves the stack empty, so the scriptSig ends up empty for a native witness output, or
        // with just the redeem script behind P2SH.
        m_sigdata.script_witness.stack = std::exchange(step.stack, {});
    }};
    if (step.solved && step.type == TxoutType::WITNESS_V0_KEYHASH) {
        // A key hash program is signed as if it were the P2PKH script of that hash, which gives
        // the witness a signature and then the public key.
        step = SignStep(GetScriptForDestination(PKHash{uint160{step.stack[0]}}), SigVersion::WITNESS_V0);
        move_to_witness();
    } else if (step.solved && step.type == TxoutType::WITNESS_V0_SCRIPTHASH) {
        m_sigdata.witness_script = CScript(step.stack[0].begin(), step.stack[0].end());
        step = SignWitnessScript(m_sigdata.witness_script);
        move_to_witness();
    } else if (step.type == TxoutType::WITNESS_V1_TAPROOT && !is_p2sh) {
        // A witness that another signer has finished cannot be recognised here, so it stays unless we have our own.
        m_sigdata.witness = true;
        if (step.solved) move_to_witness();
    }

    if (!m_sigdata.witness) m_sigdata.script_witness.stack.clear();
    // Last, because P2SH takes the top element as the script to run.
    if (is_p2sh) step.stack.emplace_back(m_sigdata.redeem_script.begin(), m_sigdata.redeem_script.end());
    m_sigdata.script_sig = PushAll(step.stack);
    return step.solved;
}

InputSigner::Step InputSigner::SignWitnessScript(const CScript& script)
{
    Step step{SignStep(script, SigVersion::WITNESS_V0)};
    // Hashes of scripts and witness programs are not followed any further inside a witness script,
    // so finding what is behind one does not solve it.
    step.solved &= step.type != TxoutType::SCRIPTHASH && step.type != TxoutType::WITNESS_V0_SCRIPTHASH &&
                   step.type != TxoutType::WITNESS_V0_KEYHASH;
    // A partly signed template is left for the next signer to continue.
    if (!step.solved && step.stack.empty()) step.solved = SatisfyWitnessScript(script, step.stack);
    step.stack.emplace_back(script.begin(), script.end());
    return step;
}

InputSigner::Step InputSigner::SignStep(const CScript& script, SigVersion sigversion)
{
    std::vector<StackElement> solutions;
    Step step;
    step.type = Solver(script, solutions);
    switch (step.type) {
    case TxoutType::NONSTANDARD:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_UNKNOWN: break;
    case TxoutType::ANCHOR: step.solved = true; break;
    case TxoutType::PUBKEY: step.solved = SignKey(CPubKey{solutions[0]}, script, sigversion, step.stack); break;
    case TxoutType::PUBKEYHASH:
        step.solved = SignKeyHash(CKeyID{uint160{solutions[0]}}, script, sigversion, step.stack);
        break;
    case TxoutType::MULTISIG: step.solved = SignMultisig(solutions, script, sigversion, step.stack); break;
    case TxoutType::SCRIPTHASH:
        step.solved = RevealScript(CScriptID{uint160{solutions[0]}}, step.stack);
        if (!step.solved) m_sigdata.missing_redeem_script = uint160{solutions[0]};
        break;
    case TxoutType::WITNESS_V0_KEYHASH:
        step.solved = true;
        step.stack = std::move(solutions);
        break;
    case TxoutType::WITNESS_V0_SCRIPTHASH:
        // One lookup by script id serves both P2SH and P2WSH, hence the conversion.
        step.solved = RevealScript(ScriptIdOfWitnessProgram(solutions[0]), step.stack);
        if (!step.solved) m_sigdata.missing_witness_script = uint256{solutions[0]};
        break;
    case TxoutType::WITNESS_V1_TAPROOT: step.solved = SignTaproot(XOnlyPubKey{solutions[0]}, step.stack); break;
    }
    return step;
}

bool InputSigner::SignKey(const CPubKey& pubkey, const CScript& script, SigVersion sigversion, ScriptStack& stack)
{
    StackElement sig;
    if (!CreateSigForKey(sig, pubkey, script, sigversion)) return false;
    stack.push_back(std::move(sig));
    return true;
}

bool InputSigner::SignKeyHash(const CKeyID& key_id, const CScript& script, SigVersion sigversion, ScriptStack& stack)
{
    const auto pubkey{LookupPubKey(key_id)};
    if (!pubkey || !SignKey(*pubkey, script, sigversion, stack)) return false;
    stack.emplace_back(pubkey->begin(), pubkey->end());
    return true;
}

bool InputSigner::SignMultisig(std::span<const StackElement> solutions, const CScript& script, SigVersion sigversion,
                               ScriptStack& stack)
{
    stack.emplace_back(); // The element that OP_CHECKMULTISIG consumes without using.
    // The first solution holds the number of signatures needed. For 2-of-3 the full size is 1 + 2
    // = 3: one signature makes a stack of 2, padded with an empty element and reported as not
    // enough, and three make 4, cut to 3.
    const size_t full_size{stack.size() + solutions.front()[0]};

    // Surplus signatures are dropped from the stack only: the state collects all that can be made.
    for (const StackElement& key : solutions.subspan(1, solutions.size() - 2)) {
        SignKey(CPubKey{key}, script, sigversion, stack);
    }
    // Has to be read before the resize, which makes the two sizes equal.
    const bool enough{stack.size() >= full_size};
    stack.resize(full_size);
    return enough;
}

bool InputSigner::RevealScript(const CScriptID& script_id, ScriptStack& stack) const
{
    CScript script;
    if (!GetCScriptForSigning(script_id, script)) return false;
    stack.emplace_back(script.begin(), script.end());
    return true;
}

bool InputSigner::CreateSigForKey(StackElement& sig, const CPubKey& pubkey, const CScript& script_code,
                                  SigVersion sigversion)
{
    const CKeyID key_id{pubkey.GetID()};
    // A signature found here is used as it is, without asking the creator again, so ones from
    // other signers count too.
    if (const auto it{m_sigdata.signatures.find(key_id)}; it != m_sigdata.signatures.end()) {
        sig = it->second.second;
        return true;
    }
    // Noted before signing is tried, so that the origin is there for another signer if this one
    // lacks the key.
    if (KeyOriginInfo origin; m_provider.GetKeyOrigin(key_id, origin)) {
        m_sigdata.misc_pubkeys.try_emplace(key_id, pubkey, std::move(origin));
    }
    if (!m_creator.CreateSig(m_provider, sig, key_id, script_code, sigversion)) {
        m_sigdata.missing_sigs.push_back(key_id);
        return false;
    }
    m_sigdata.signatures.try_emplace(key_id, pubkey, sig);
    return true;
}

std::optional<CPubKey> InputSigner::LookupPubKey(const CKeyID& key_id)
{
    if (const auto it{m_sigdata.signatures.find(key_id)}; it != m_sigdata.signatures.end()) return it->second.first;
    if (const auto it{m_sigdata.misc_pubkeys.find(key_id)}; it != m_sigdata.misc_pubkeys.end()) return it->second.first;
    // Taproot keys are stored without their parity, so the even one stands for them.
    if (const auto it{m_sigdata.tap_pubkeys.find(key_id)}; it != m_sigdata.tap_pubkeys.end()) {
        return it->second.GetEvenCorrespondingCPubKey();
    }
    if (CPubKey pubkey; m_provider.GetPubKey(key_id, pubkey)) return pubkey;
    m_sigdata.missing_pubkeys.push_back(key_id);
    return std::nullopt;
}

bool InputSigner::GetCScriptForSigning(const CScriptID& script_id, CScript& script) const
{
    if (m_provider.GetCScript(script_id, script)) return true;
    // The state may have got its scripts from elsewhere, so each is used only if it hashes to the
    // id asked for.
    for (const CScript* known : {&m_sigdata.redeem_script, &m_sigdata.witness_script}) {
        if (CScriptID{*known} != script_id) continue;
        script = *known;
        return true;
    }
    return false;
}
