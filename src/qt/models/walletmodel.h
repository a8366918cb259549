#pragma once

#include "wallet/address_book.h"

#include <QMetaType>
#include <QObject>

/// One loaded wallet as the windows see it. Still to come: its state, balances, notifications and sending.
class WalletModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
};

Q_DECLARE_METATYPE(wallet::AddressPurpose)
