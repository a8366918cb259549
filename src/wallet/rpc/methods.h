#pragma once

// The factories of the wallet's commands, by family. Each returns a fresh description of its command; the table in
// commands.cpp lists them in the order of registration.

struct RPCMethod;

namespace wallet {

// Wallets: wallets.cpp.
RPCMethod CreateWalletMethod();
RPCMethod LoadWalletMethod();
RPCMethod UnloadWalletMethod();
RPCMethod ListWalletsMethod();
RPCMethod ListWalletDirMethod();
RPCMethod MigrateWalletMethod();
RPCMethod GetWalletInfoMethod();
RPCMethod SetWalletFlagMethod();

// Encryption: encryption.cpp.
RPCMethod EncryptWalletMethod();
RPCMethod WalletPassphraseMethod();
RPCMethod WalletLockMethod();
RPCMethod WalletPassphraseChangeMethod();

// Message signing: sign_message.cpp.
RPCMethod SignMessageMethod();

// Addresses and labels: addresses.cpp.
RPCMethod GetNewAddressMethod();
RPCMethod GetRawChangeAddressMethod();
RPCMethod SetLabelMethod();
RPCMethod ListAddressGroupingsMethod();
RPCMethod KeypoolRefillMethod();
RPCMethod GetAddressesByLabelMethod();
RPCMethod ListLabelsMethod();
RPCMethod WalletDisplayAddressMethod();
RPCMethod GetAddressInfoMethod();

// HD keys and descriptors: hd_keys.cpp, descriptors.cpp.
RPCMethod AddHDKeyMethod();
RPCMethod DeriveHDKeyMethod();
RPCMethod CreateWalletDescriptorMethod();
RPCMethod GetHDKeysMethod();
RPCMethod ListDescriptorsMethod();
RPCMethod ImportDescriptorsMethod();

// Backup and restore, watch-only export: backup.cpp.
RPCMethod BackupWalletMethod();
RPCMethod RestoreWalletMethod();
RPCMethod ExportWatchOnlyWalletMethod();

// Pruned funds: pruned_funds.cpp.
RPCMethod ImportPrunedFundsMethod();
RPCMethod RemovePrunedFundsMethod();

// Simulation: simulate.cpp.
RPCMethod SimulateRawTransactionMethod();

// Merged mining: auxpow.cpp.
RPCMethod GetAuxBlockMethod();

// Balances, received amounts, coins, sending, PSBTs, fee bumps, rescans and listings.
RPCMethod FundRawTransactionMethod();
RPCMethod AbandonTransactionMethod();
RPCMethod AbortRescanMethod();
RPCMethod BumpFeeMethod();
RPCMethod PSBTBumpFeeMethod();
RPCMethod GetBalanceMethod();
RPCMethod GetReceivedByAddressMethod();
RPCMethod GetReceivedByLabelMethod();
RPCMethod GetTransactionMethod();
RPCMethod GetBalancesMethod();
RPCMethod ListLockUnspentMethod();
RPCMethod ListReceivedByAddressMethod();
RPCMethod ListReceivedByLabelMethod();
RPCMethod ListSinceBlockMethod();
RPCMethod ListTransactionsMethod();
RPCMethod ListUnspentMethod();
RPCMethod LockUnspentMethod();
RPCMethod RescanBlockchainMethod();
RPCMethod SendMethod();
RPCMethod SendManyMethod();
RPCMethod SendToAddressMethod();
RPCMethod SignRawTransactionWithWalletMethod();
RPCMethod SendAllMethod();
RPCMethod WalletCreateFundedPSBTMethod();
RPCMethod WalletProcessPSBTMethod();

} // namespace wallet
