#pragma once

#include <QObject>

class ClientModel;
class PlatformStyle;

/// Whether wallets may be used at all: -disablewallet is not set.
bool WalletEnabled();

/// Gives every loaded wallet exactly one wallet model, and opens and closes wallets for the windows.
///
/// Only its construction is here so far: the models, the loading and the activities are still to come.
class WalletController : public QObject
{
    Q_OBJECT

public:
    /// `client_model` and `platform_style` must outlive the controller.
    WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent);

private:
    ClientModel& m_client_model;
    const PlatformStyle* const m_platform_style;
};
