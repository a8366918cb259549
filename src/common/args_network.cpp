/*
 * Works out which network the options ask for and finds configuration that does not fit it.
 * GetChainArg gathers the choices made through the flags and -chain, and GetChainType and
 * GetChainTypeString turn its answer into an enumerator or a name. SelectConfigNetwork stores a
 * network's name in m_network, which GetUnsuitableSectionOnlyArgs reads, so that check reports
 * nothing until a network has been selected.
 */
#include "common/args.h"

#include "common/option_key.h"
#include "util/format.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

struct ChainFlag {
    const char* option;
    ChainType chain;
};

constexpr std::array<ChainFlag, 4> CHAIN_FLAGS{{
    {"-regtest", ChainType::REGTEST},
    {"-signet", ChainType::SIGNET},
    {"-testnet", ChainType::TESTNET},
    {"-testnet4", ChainType::TESTNET4},
}};

} // namespace

const std::vector<std::string> TEST_OPTION_DESCRIPTIONS{
    "addrman (use deterministic addrman)",
    "import_hold (after each block that the import takes from a file or connects, wait while the network's data "
    "directory holds a file named import_hold that names no height, or one that the block's height reaches)",
    "reindex_after_failure_noninteractive_yes (When asked for a reindex after failure interactively, simulate as-if "
    "answered with 'yes')",
    "zqp94 (enforce ZQP94 consensus rules)",
};

// Compares whole values, so -test=zqp94 matches "zqp94" but not "zqp9". A name absent from the
// list above is simply compared like the others.
bool HasTestOption(const ArgsManager& args, const std::string& name)
{
    return std::ranges::count(args.GetArgs("-test"), name) > 0;
}

bool ArgsManager::IsChainFlagSet(const std::string& name) const
{
    LOCK(cs_args);
    // The section is passed as empty and m_network is not consulted, so the answer does not depend
    // on a network having been selected. An unset flag counts as false.
    return SettingToBool(common::GetSetting(m_settings, /*section=*/"", SettingName(name),
                                            /*ignore_default_section=*/false, /*persistent_only=*/false,
                                            /*chain_type_lookup=*/true),
                         false);
}

// The string alternative carries a -chain value that names no known network. For -chain=foo,
// GetChainType throws while GetChainTypeString returns "foo".
std::variant<ChainType, std::string> ArgsManager::GetChainArg() const
{
    std::vector<std::variant<ChainType, std::string>> choices;
    for (const auto& [option, chain] : CHAIN_FLAGS) {
        if (IsChainFlagSet(option)) choices.emplace_back(chain);
    }
    if (const std::optional<std::string> name{GetArg("-chain")}) {
        if (const std::optional<ChainType> chain{ParseChainType(*name)}) {
            choices.emplace_back(*chain);
        } else {
            choices.emplace_back(*name);
        }
    }
    // Choices are counted, not compared: -regtest together with -chain=regtest gives two entries
    // and throws, although both name one network. A flag set to false adds no entry.
    if (choices.size() > 1) {
        throw std::runtime_error{
            "Invalid combination of -regtest, -signet, -testnet, -testnet4 and -chain. Can use at most one."};
    }
    if (choices.empty()) return ChainType::MAIN;
    return choices.front();
}

ChainType ArgsManager::GetChainType() const
{
    const auto choice{GetChainArg()};
    if (const auto* chain{std::get_if<ChainType>(&choice)}) return *chain;
    throw std::runtime_error{strprintf("Unknown chain %s.", std::get<std::string>(choice))};
}

std::string ArgsManager::GetChainTypeString() const
{
    const auto choice{GetChainArg()};
    if (const auto* chain{std::get_if<ChainType>(&choice)}) return std::string{ChainTypeName(*chain)};
    return std::get<std::string>(choice);
}

void ArgsManager::SelectConfigNetwork(const std::string& network)
{
    LOCK(cs_args);
    m_network = network;
}

std::list<SectionInfo> ArgsManager::GetUnrecognizedSections() const
{
    LOCK(cs_args);
    // Filtering works on a copy, so m_config_sections keeps its full list.
    std::list<SectionInfo> unrecognized{m_config_sections};
    unrecognized.remove_if([](const SectionInfo& section) { return ParseChainType(section.m_name).has_value(); });
    return unrecognized;
}

std::set<std::string> ArgsManager::GetUnsuitableSectionOnlyArgs() const
{
    LOCK(cs_args);
    std::set<std::string> unsuitable;
    if (m_network.empty() || m_network == ChainTypeName(ChainType::MAIN)) return unsuitable;
    for (const std::string& option : m_network_only_args) {
        // With regtest selected, an option in m_network_only_args that is set just in the default
        // section is reported here.
        if (common::OnlyHasDefaultSectionSetting(m_settings, m_network, SettingName(option))) unsuitable.insert(option);
    }
    return unsuitable;
}
