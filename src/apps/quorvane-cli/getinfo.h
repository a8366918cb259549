#pragma once

#include "apps/quorvane-cli/request_handler.h"

/// -getinfo: a summary of the chain, the connections and the wallet.
class GetinfoRequestHandler : public BaseRequestHandler
{
public:
    JsonValue BuildRequest(std::span<const std::string> words) override;
    JsonValue HandleReply(const JsonValue& reply) const override;
};

/// Asks the server for the balance of every wallet, and adds them to the summary if there are several.
void AddWalletBalances(JsonValue& summary);

/// The summary as a report, coloured as -color says.
std::string GetinfoResultToString(const JsonValue& summary);
