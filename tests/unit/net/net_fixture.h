/*
 * Gives each network test its own regtest data directory and control over the clock, and undoes
 * the clock setting afterwards.
 */
#pragma once

#include "common/args.h"
#include "common/chain_selection.h"
#include "netbase/protocol.h"
#include "netbase/resolve.h"
#include "unit/support/temp_directory.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <string>

/// Regtest, a fresh data directory and no seeds.
class NetTest : public testing::Test
{
protected:
    NetTest()
    {
        // The chain comes first, because the network data directory below depends on it.
        SelectParams(ChainType::REGTEST);
        gArgs.ForceSetArg("-datadir", m_directory.Path());
        gArgs.ForceSetArg("-dnsseed", "0");
        gArgs.ForceSetArg("-fixedseeds", "0");
        // Drops the paths worked out for an earlier test; otherwise the old directory would still
        // be used.
        gArgs.ClearPathCache();
        fs::create_directories(gArgs.GetDataDirNet());
    }
    // Zero returns to the real clock, so a mocked time does not leak into the next test.
    ~NetTest() override { SetMockTime(0); }

    static fs::path DataFile(const char* name) { return gArgs.GetDataDirNet() / name; }
    // Counts from the mocked time, or from the real one if none is set, and leaves the clock
    // standing there.
    static void Advance(std::chrono::seconds time) { SetMockTime(NowSeconds().time_since_epoch() + time); }

    /// An address that was seen just now.
    static CAddress Address(const std::string& text) { return {LookupNumeric(text, 7000), NODE_NETWORK, NowSeconds()}; }

private:
    TempDirectory m_directory;
};
