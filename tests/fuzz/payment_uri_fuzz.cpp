// A payment URI of any text either fails to parse and leaves the recipient alone, or gives a recipient whose URI,
// as the receive page writes it, reads back as the same payment.

#include "fuzz/fuzz.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/check.h"

#include <QString>

#include <algorithm>

namespace {

/// Addresses are written unencoded, so only those of the letters and digits that real ones use come back unchanged.
bool PlainAddress(const QString& address)
{
    return std::all_of(address.begin(), address.end(),
                       [](QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); });
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    const QString uri{QString::fromUtf8(input.ConsumeRemainingBytesAsString())};

    SendCoinsRecipient recipient;
    recipient.label = QStringLiteral("untouched");
    const bool parsed{GUIUtil::parseQuorvaneURI(uri, &recipient)};
    Assert(GUIUtil::parseQuorvaneURI(uri, nullptr) == parsed);
    if (!parsed) {
        Assert(recipient.label == QStringLiteral("untouched"));
        return;
    }
    Assert(recipient.version == 1 && !recipient.subtract_fee_from_amount && recipient.request_data.empty());
    if (!PlainAddress(recipient.address)) return;

    const QString written{GUIUtil::formatQuorvaneURI(recipient)};
    SendCoinsRecipient again;
    Assert(GUIUtil::parseQuorvaneURI(written, &again));
    Assert(again.address.compare(recipient.address, Qt::CaseInsensitive) == 0);
    Assert(again.amount == recipient.amount);
    Assert(again.label == recipient.label);
    Assert(again.message == recipient.message);
}
