#pragma once

#include <array>
#include <string_view>

class ArgsManager;

/// The ZeroMQ notification options, which the node accepts though it has no ZeroMQ publisher: apart from the syntax
/// of the addresses, nothing reads them, and a start that is given one warns that it has no effect.
inline constexpr std::array<std::string_view, 10> ZMQ_NOTIFICATION_OPTIONS{
    "-zmqpubhashblock=<address>", "-zmqpubhashtx=<address>", "-zmqpubrawblock=<address>", "-zmqpubrawtx=<address>",
    "-zmqpubsequence=<n>",        "-zmqpubhashblockhwm=<n>", "-zmqpubhashtxhwm=<n>",      "-zmqpubrawblockhwm=<n>",
    "-zmqpubrawtxhwm=<n>",        "-zmqpubsequencehwm=<n>"};

/// Registers every option of the node, with its help. Call it once, before the command line is parsed.
void RegisterServerOptions(ArgsManager& args, bool ipc_listen_supported = false);
