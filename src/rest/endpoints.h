#pragma once

// Each handler sends one successful reply, or throws `RestError` before it has sent anything. Any number of them run
// at once; they hold `cs_main` only for lookups, never while they read from disk or reply.

struct RestRequest;

void ServeRestFullBlock(const RestRequest& request);
void ServeRestBlockNoTxDetails(const RestRequest& request);
void ServeRestBlockPart(const RestRequest& request);
void ServeRestHeaders(const RestRequest& request);
void ServeRestBlockHashByHeight(const RestRequest& request);

void ServeRestTransaction(const RestRequest& request);
void ServeRestSpentTxOuts(const RestRequest& request);
void ServeRestGetUtxos(const RestRequest& request);

void ServeRestBlockFilter(const RestRequest& request);
void ServeRestBlockFilterHeaders(const RestRequest& request);

void ServeRestChainInfo(const RestRequest& request);
/// At the tip.
void ServeRestDeploymentInfo(const RestRequest& request);
/// At the block that the parameter names, which it must.
void ServeRestDeploymentInfoAtBlock(const RestRequest& request);
void ServeRestMempool(const RestRequest& request);
