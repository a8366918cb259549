#include "qt/widgets/addressvalidator.h"

#include "keys/key_io.h"

namespace {

bool IsRemovedSpace(QChar c)
{
    return c.isSpace() || c == QChar(0x200B) || c == QChar(0xFEFF);
}

bool MayOccurInAddress(QChar c)
{
    const char16_t u{c.unicode()};
    const bool digit{u >= '0' && u <= '9'};
    const bool letter{(u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')};
    return (digit || letter) && u != 'I' && u != 'O';
}

} // namespace

QValidator::State QuorvaneAddressEntryValidator::validate(QString& input, int& /*pos*/) const
{
    if (input.isEmpty()) return QValidator::Intermediate;
    for (qsizetype index{0}; index < input.size();) {
        if (IsRemovedSpace(input.at(index))) {
            input.remove(index, 1);
        } else {
            ++index;
        }
    }
    State state{QValidator::Acceptable};
    for (const QChar c : input) {
        if (!MayOccurInAddress(c)) state = QValidator::Invalid;
    }
    return state;
}

QValidator::State QuorvaneAddressCheckValidator::validate(QString& input, int& /*pos*/) const
{
    return IsValidDestinationString(input.toStdString()) ? QValidator::Acceptable : QValidator::Invalid;
}
