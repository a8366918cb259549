#pragma once

#include <QValidator>

/// The input validator of address fields: drops white space and zero-width spaces, and refuses any other character
/// that cannot occur in an address.
class QuorvaneAddressEntryValidator : public QValidator
{
    Q_OBJECT

public:
    explicit QuorvaneAddressEntryValidator(QObject* parent) : QValidator(parent) {}

    State validate(QString& input, int& pos) const override;
};

/// The check validator of address fields: accepts only a complete, valid address of the network the node runs on.
class QuorvaneAddressCheckValidator : public QValidator
{
    Q_OBJECT

public:
    explicit QuorvaneAddressCheckValidator(QObject* parent) : QValidator(parent) {}

    State validate(QString& input, int& pos) const override;
};
