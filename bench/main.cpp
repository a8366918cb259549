// Usage: quorvane-bench [Google Benchmark's options]    measures the ratios that need no daemon
//        quorvane-bench sync-chain                      supplies a chain to whole_node.py
//        quorvane-bench history-wallet DIRECTORY COUNT  supplies a wallet and its chain to whole_node.py
// Given first, --smallest makes each of these as small as it can be, and each measurement run once: the tests use it
// to see that every measurement runs.

#include "bench/ratio.h"
#include "bench/sync_chain.h"
#include "bench/wallet_node.h"
#include "crypto/sha256.h"
#include "keys/ecc_context.h"
#include "platform/process.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    platform::SetUpProcess();
    SHA256AutoDetect();
    const ECC_Context ecc_context;

    if (argc > 1 && argv[1] == std::string_view{"--smallest"}) {
        SetSmallest(true);
        argv[1] = argv[0];
        --argc;
        ++argv;
    }

    if (argc == 2 && argv[1] == std::string_view{"sync-chain"}) {
        ServeSyncChain(std::cin, std::cout);
        return EXIT_SUCCESS;
    }
    if (argc == 4 && argv[1] == std::string_view{"history-wallet"}) {
        ServeHistoryWallet(PathFromUtf8(argv[2]), std::stoul(argv[3]), std::cout);
        return EXIT_SUCCESS;
    }
    RegisterMeasurements();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
    RatioReporter reporter;
    return benchmark::RunSpecifiedBenchmarks(&reporter) > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
