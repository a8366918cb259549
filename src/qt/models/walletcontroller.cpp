#include "qt/models/walletcontroller.h"

#include "common/args.h"
#include "wallet/init.h"

bool WalletEnabled()
{
    return !gArgs.GetBoolArg("-disablewallet", wallet::DEFAULT_DISABLE_WALLET);
}

WalletController::WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent), m_client_model{client_model}, m_platform_style{platform_style}
{}
