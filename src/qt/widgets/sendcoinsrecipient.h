#pragma once

#include "util/amount.h"

#include <QMetaType>
#include <QString>

#include <string>

/// One payment as the GUI handles it: from a recipient row of the send page, a payment URI or a stored request.
struct SendCoinsRecipient {
    QString address;
    QString label;
    CAmount amount{0};
    /// Stored with the sent transaction when not empty.
    QString message;
    /// Carried along unread, and saved with stored payment requests.
    std::string request_data;
    QString request_text;
    bool subtract_fee_from_amount{false};
    /// The version of the record as stored with payment requests.
    int version{1};
};

Q_DECLARE_METATYPE(SendCoinsRecipient)
