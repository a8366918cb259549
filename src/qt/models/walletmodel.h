#pragma once

#include <QObject>

/// One loaded wallet as the windows see it. Still to come: its state, balances, notifications and sending.
class WalletModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
};
