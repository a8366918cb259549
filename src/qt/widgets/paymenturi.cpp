#include "consensus/chain_params.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/quorvaneunits.h"
#include "qt/widgets/sendcoinsrecipient.h"

#include <QUrlQuery>

namespace GUIUtil {

namespace {

constexpr char URI_SCHEME[]{"quorvane"};
constexpr char REQUIRED_PREFIX[]{"req-"};

} // namespace

bool parseQuorvaneURI(const QUrl& uri, SendCoinsRecipient* out)
{
    if (!uri.isValid() || uri.scheme() != QLatin1String(URI_SCHEME)) return false;

    SendCoinsRecipient recipient;
    recipient.address = uri.path(QUrl::FullyDecoded);
    if (recipient.address.endsWith('/')) recipient.address.truncate(recipient.address.length() - 1);

    // Values are decoded fully: the written form encodes "%", "+", "/" and "?" too, so anything less would turn a
    // label of "50%" into "50%25" on its way back.
    const QUrlQuery query{uri};
    for (const auto& [raw_key, value] : query.queryItems(QUrl::FullyDecoded)) {
        QString key{raw_key};
        bool required{false};
        if (key.startsWith(QLatin1String(REQUIRED_PREFIX))) {
            key.remove(0, 4);
            required = true;
        }
        if (key == QLatin1String("label")) {
            recipient.label = value;
        } else if (key == QLatin1String("message")) {
            recipient.message = value;
        } else if (key == QLatin1String("amount")) {
            if (!value.isEmpty() && !QuorvaneUnits::parse(QuorvaneUnit::QZN, value, &recipient.amount)) return false;
        } else if (required) {
            return false;
        }
    }
    if (out) *out = recipient;
    return true;
}

bool parseQuorvaneURI(QString uri, SendCoinsRecipient* out)
{
    return parseQuorvaneURI(QUrl(uri, QUrl::TolerantMode), out);
}

QString formatQuorvaneURI(const SendCoinsRecipient& info)
{
    const QString bech32_prefix{QString::fromStdString(Params().Bech32Hrp()) + "1"};
    const QString address{info.address.startsWith(bech32_prefix, Qt::CaseSensitive) ? info.address.toUpper()
                                                                                    : info.address};
    QString text{QLatin1String(URI_SCHEME) + ":" + address};
    QChar separator{'?'};
    if (info.amount != 0) {
        text += separator + QLatin1String("amount=") +
                QuorvaneUnits::format(QuorvaneUnit::QZN, info.amount, false, QuorvaneUnits::DigitGrouping::NEVER);
        separator = '&';
    }
    if (!info.label.isEmpty()) {
        text += separator + QLatin1String("label=") + QString::fromLatin1(QUrl::toPercentEncoding(info.label));
        separator = '&';
    }
    if (!info.message.isEmpty()) {
        text += separator + QLatin1String("message=") + QString::fromLatin1(QUrl::toPercentEncoding(info.message));
    }
    return text;
}

} // namespace GUIUtil
