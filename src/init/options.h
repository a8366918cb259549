#pragma once

class ArgsManager;

/// Registers every option of the node, with its help. Call it once, before the command line is parsed.
void RegisterServerOptions(ArgsManager& args, bool ipc_listen_supported = false);
