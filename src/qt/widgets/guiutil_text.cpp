/*
 * Turns values of the node into text for the user and prepares text for display. The formatters
 * take sizes, durations, offsets, networks and dates and return translated strings, mostly
 * rounding down to whole units. The text helpers escape HTML and use invisible characters to allow
 * or forbid line breaks, with `Respliced` doing the replacing for both. The rest sets up address
 * fields with an example that cannot be paid to, converts paths, and measures fonts. Apart from
 * regular expressions that are built once, the functions keep no state.
 */
#include "qt/widgets/guiutil.h"

#include "common/args.h"
#include "consensus/chain_params.h"
#include "interfaces/node.h"
#include "keys/base58.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "net/connection_type.h"
#include "netbase/network.h"
#include "netbase/protocol.h"
#include "policy/policy.h"
#include "primitives/transaction.h"
#include "qt/widgets/addressvalidator.h"
#include "qt/widgets/qvalidatedlineedit.h"
#include "util/chain_type.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <cassert>
#include <limits>

namespace GUIUtil {

namespace {

/// 32 bytes of witness program, written the same on every network.
constexpr char EXAMPLE_PROGRAM[]{"w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3za"};
/// Six characters where the checksum goes, which never verify.
constexpr char EXAMPLE_CHECKSUM[]{"qqqqqq"};

// Builds a sample address for a field's placeholder. The prefix comes from the selected `Params`,
// so `chain` has to be the chain those belong to.
QString ExampleAddress(ChainType chain)
{
    switch (chain) {
    case ChainType::MAIN:
    case ChainType::TESTNET:
    case ChainType::REGTEST:
    case ChainType::SIGNET:
    case ChainType::TESTNET4: {
        // In bech32 the "1" separates the prefix from the data, and the "p" after it stands for
        // witness version 1.
        const std::string example{Params().Bech32Hrp() + "1p" + EXAMPLE_PROGRAM + EXAMPLE_CHECKSUM};
        // If the example ever turned out to be valid, an empty string is returned, so that the
        // user is not shown an address that coins could be sent to.
        return IsValidDestinationString(example) ? QString() : QString::fromStdString(example);
    }
    }
    // Reached only by a value that is not a named chain. The switch has no default, so that a
    // compiler can warn when a new chain is not handled.
    assert(false);
}

/// The network's key-hash prefix and 20 bytes of key hash, followed by four zero bytes where the checksum goes,
/// which never verify.
QString ExampleKeyHashAddress()
{
    std::vector<unsigned char> data{Params().Base58Prefix(CChainParams::PUBKEY_ADDRESS)};
    // The products run 11, 22 and so on up to 220, so each fits in one byte.
    for (unsigned char byte = 1; byte <= 20; ++byte)
        data.push_back(byte * 11);
    data.insert(data.end(), 4, 0);
    const std::string example{EncodeBase58(data)};
    return IsValidDestinationString(example) ? QString() : QString::fromStdString(example);
}

} // namespace

// Uses decimal units and cuts off the remainder: 1'999 gives "1 kB" and 999'999'999 gives "999
// MB". The last return is the case between the kB and GB limits.
QString formatBytes(uint64_t bytes)
{
    if (bytes < 1'000) return QObject::tr("%1 B").arg(bytes);
    if (bytes < 1'000'000) return QObject::tr("%1 kB").arg(bytes / 1'000);
    if (bytes > 999'999'999) return QObject::tr("%1 GB").arg(bytes / 1'000'000'000);
    return QObject::tr("%1 MB").arg(bytes / 1'000'000);
}

// Leaves out units that are zero: 93'784 seconds give "1 d 2 h 3 m 4 s", and 3'600 give just "1
// h". Fractions of a second are dropped.
QString formatDurationStr(std::chrono::nanoseconds duration)
{
    using namespace std::chrono;
    const auto days{duration_cast<std::chrono::days>(duration)};
    const auto rest{duration - days};
    const auto hours{duration_cast<std::chrono::hours>(rest)};
    // The remainder after whole hours holds the minutes, and on the next line the remainder after
    // whole minutes holds the seconds.
    const auto mins{duration_cast<minutes>(rest % std::chrono::hours{1})};
    const auto secs{duration_cast<seconds>(rest % minutes{1})};

    QStringList parts;
    if (days.count()) parts << QObject::tr("%1 d").arg(days.count());
    if (hours.count()) parts << QObject::tr("%1 h").arg(hours.count());
    if (mins.count()) parts << QObject::tr("%1 m").arg(mins.count());
    // With nothing else to show, the seconds are given even when zero, so the result is "0 s" and
    // not an empty string.
    if (secs.count() || parts.isEmpty()) parts << QObject::tr("%1 s").arg(secs.count());
    return parts.join(' ');
}

// Unlike `formatDurationStr`, gives the largest unit only: a connection of 90 minutes reads "1 h".
QString FormatPeerAge(NodeClock::time_point connected)
{
    using namespace std::chrono;
    const auto age{NodeClock::now() - connected};
    if (age >= std::chrono::days{1}) return QObject::tr("%1 d").arg(duration_cast<std::chrono::days>(age).count());
    if (age >= std::chrono::hours{1}) return QObject::tr("%1 h").arg(duration_cast<std::chrono::hours>(age).count());
    if (age < minutes{1}) return QObject::tr("%1 s").arg(duration_cast<seconds>(age).count());
    return QObject::tr("%1 m").arg(duration_cast<minutes>(age).count());
}

QString formatPingTime(std::chrono::nanoseconds ping_time)
{
    // Both the maximum duration and zero stand for a ping without a measurement. Other values are
    // cut to whole milliseconds, so a ping below one reads "0 ms".
    if (ping_time == std::chrono::nanoseconds::max() || ping_time.count() == 0) return QObject::tr("N/A");
    return QObject::tr("%1 ms").arg(QString::number(static_cast<int64_t>(ping_time.count() / 1'000'000)));
}

QString formatTimeOffset(int64_t time_offset)
{
    return QObject::tr("%1 s").arg(QString::number(static_cast<int32_t>(time_offset)));
}

// Moves to the next larger unit only once there are two of it, which keeps the text precise for
// small values: 7'199 seconds are 119 minutes, and 7'200 are 2 hours. Weeks are the exception and
// run up to a full year.
QString formatNiceTimeOffset(int64_t secs)
{
    constexpr int64_t HOUR{3600};
    constexpr int64_t DAY{86400};
    constexpr int64_t WEEK{604800};
    // 365.2425 days.
    constexpr int64_t YEAR{31556952};
    if (secs < 60) return QObject::tr("%n second(s)", "", static_cast<int>(secs));
    if (secs < 2 * HOUR) return QObject::tr("%n minute(s)", "", static_cast<int>(secs / 60));
    if (secs < 2 * DAY) return QObject::tr("%n hour(s)", "", static_cast<int>(secs / HOUR));
    if (secs < 2 * WEEK) return QObject::tr("%n day(s)", "", static_cast<int>(secs / DAY));
    if (secs < YEAR) return QObject::tr("%n week(s)", "", static_cast<int>(secs / WEEK));
    // From one year on, two units are given. For 40'000'000 seconds the year leaves 8'443'048,
    // which is 13 whole weeks, so the text is "1 year and 13 weeks". The %n form lets a
    // translation choose its plural.
    const QString years{QObject::tr("%n year(s)", "", static_cast<int>(secs / YEAR))};
    const QString weeks{QObject::tr("%n week(s)", "", static_cast<int>(secs % YEAR / WEEK))};
    return QObject::tr("%1 and %2").arg(years, weeks);
}

QString formatServicesStr(quint64 mask)
{
    QStringList names;
    for (const std::string& name : serviceFlagsToStr(mask))
        names.append(QString::fromStdString(name));
    if (names.isEmpty()) return QObject::tr("None");
    return names.join(", ");
}

QString NetworkToQString(Network network)
{
    switch (network) {
    case NET_UNROUTABLE: return QObject::tr("Unroutable");
    case NET_IPV4: return QObject::tr("IPv4", "network name");
    case NET_IPV6: return QObject::tr("IPv6", "network name");
    case NET_ONION: return QObject::tr("Onion", "network name");
    case NET_I2P: return QObject::tr("I2P", "network name");
    case NET_CJDNS: return QObject::tr("CJDNS", "network name");
    case NET_INTERNAL: return "Internal";
    // The number of networks, not a network itself, so it ends in the assertion below.
    case NET_MAX: break;
    }
    assert(false);
}

QString ConnectionTypeToQString(ConnectionType type, bool prepend_direction)
{
    QString prefix;
    if (prepend_direction) {
        // The space belongs to the outbound branch only, since + binds tighter than the
        // conditional. "Outbound " is followed by the kind, whereas "Inbound" is returned on its
        // own.
        prefix = type == ConnectionType::INBOUND ? QObject::tr("Inbound") : QObject::tr("Outbound") + " ";
    }
    switch (type) {
    // Without the direction asked for, an inbound connection gives an empty string.
    case ConnectionType::INBOUND: return prefix;
    case ConnectionType::OUTBOUND_FULL_RELAY: return prefix + QObject::tr("Full Relay");
    case ConnectionType::MANUAL: return prefix + QObject::tr("Manual");
    case ConnectionType::FEELER: return prefix + QObject::tr("Feeler");
    case ConnectionType::BLOCK_RELAY_ONLY: return prefix + QObject::tr("Block Relay");
    case ConnectionType::ADDR_FETCH: return prefix + QObject::tr("Address Fetch");
    case ConnectionType::PRIVATE_BROADCAST: return prefix + QObject::tr("Private Broadcast");
    }
    assert(false);
}

QString dateTimeStr(const QDateTime& date)
{
    // The date follows the system's locale; the time is always hours and minutes on the 24-hour
    // clock.
    return QLocale::system().toString(date.date(), QLocale::ShortFormat) + QLatin1Char(' ') + date.toString("hh:mm");
}

QString dateTimeStr(qint64 unix_time)
{
    return dateTimeStr(QDateTime::fromSecsSinceEpoch(unix_time));
}

QDateTime StartOfDay(const QDate& date)
{
    // Where a change to summer time skips midnight, this is the first moment that exists on that
    // day, which a fixed 00:00 would miss.
    return date.startOfDay();
}

QString HtmlEscape(const QString& text, bool multi_line)
{
    QString escaped{text.toHtmlEscaped()};
    // Has to come after the escaping, which would otherwise turn the inserted tag into visible
    // text.
    if (multi_line) escaped.replace("\n", "<br>\n");
    return escaped;
}

QString HtmlEscape(const std::string& text, bool multi_line)
{
    return HtmlEscape(QString::fromStdString(text), multi_line);
}

// Links each occurrence of `link` in `source`. Both are inserted as they stand, so the caller
// hands over text that is already fit for HTML.
QString MakeHtmlLink(const QString& source, const QString& link)
{
    return QString(source).replace(link, QLatin1String("<a href=\"") + link + QLatin1String("\">") + link +
                                             QLatin1String("</a>"));
}

namespace {

/// A word of at least this many characters may not fit on a line of a dialog or a tool tip.
constexpr int LONG_WORD_LENGTH{40};

/// `text` with each match of `pattern` in it replaced by what `replacement` makes of that match.
template <typename Replacement>
QString Respliced(const QString& text, const QRegularExpression& pattern, const Replacement& replacement)
{
    QString respliced;
    // The end of the last match, from which the unmatched text is copied. Matching runs over the
    // original text, so replacements are not searched again, and text without a match is returned
    // unchanged.
    qsizetype done{0};
    for (const QRegularExpressionMatch& match : pattern.globalMatch(text)) {
        respliced += text.mid(done, match.capturedStart() - done) + replacement(match);
        done = match.capturedEnd();
    }
    return respliced + text.mid(done);
}

} // namespace

// Puts a zero-width space between characters, where a line may then break; none goes before the
// first or after the last. The result is meant for display, since copied text would contain the
// invisible characters.
QString BreakableAnywhere(const QString& run)
{
    QString breakable;
    QTextBoundaryFinder characters{QTextBoundaryFinder::Grapheme, run};
    qsizetype from{0};
    // Steps by grapheme, so that a letter is not parted from its combining marks. `toNextBoundary`
    // gives -1 at the end, which ends the loop, at once for an empty string.
    for (qsizetype to{characters.toNextBoundary()}; to > 0; to = characters.toNextBoundary()) {
        if (from > 0) breakable += QChar{0x200B};
        breakable += run.mid(from, to - from);
        from = to;
    }
    return breakable;
}

QString BreakableLongWords(const QString& text)
{
    // Built on the first call and reused. A run of 39 characters without white space is left
    // alone, one of 40 is made breakable.
    static const QRegularExpression long_word{QStringLiteral("\\S{%1,}").arg(LONG_WORD_LENGTH)};
    return Respliced(text, long_word,
                     [](const QRegularExpressionMatch& word) { return BreakableAnywhere(word.captured()); });
}

QString UnbrokenOptions(const QString& text)
{
    // An option is a word that starts with a hyphen and a letter, such as -reindex or -reindex-chainstate, with the
    // value that follows its equals sign, also where a bracket or a quotation mark opens before it, as in
    // (-onlynet=onion). A tag of rich text is no text, and is taken whole so that nothing in it is read as an option.
    static const QRegularExpression option{QStringLiteral("<[^<>]*>|(?<![\\w-])-[A-Za-z][A-Za-z0-9-]*(?:=\\S*)?"),
                                           QRegularExpression::UseUnicodePropertiesOption};
    // Each hyphen gets a word joiner after it, which forbids a break there; -reindex-chainstate
    // gets two. Hyphens in the value after the equals sign are treated the same way. The hyphen in
    // re-index is not matched, because a letter stands before it.
    return Respliced(text, option, [](const QRegularExpressionMatch& word) {
        QString unbroken{word.captured()};
        if (!unbroken.startsWith('<')) unbroken.replace(QChar{'-'}, QStringLiteral("-") + QChar{0x2060});
        return unbroken;
    });
}

QString WalletDisplayName(const QString& name)
{
    // The wallet with the empty name still needs something to show; the brackets set it apart from
    // a wallet that carries such a name.
    return name.isEmpty() ? "[" + QObject::tr("default wallet") + "]" : name;
}

QString WalletDisplayName(const std::string& name)
{
    return WalletDisplayName(QString::fromStdString(name));
}

QString PathToQString(const fs::path& path)
{
    return QString::fromStdString(PathToUtf8String(path));
}

// The counterpart of `PathToQString`. Both go through UTF-8 and not the system's code page, so
// names outside ASCII survive the round trip.
fs::path QStringToPath(const QString& path)
{
    return PathFromUtf8(path.toStdString());
}

QString getDefaultDataDirectory()
{
    return PathToQString(GetDefaultDataDir());
}

void setupAddressWidget(QValidatedLineEdit* widget, QWidget* parent, AddressKind kind)
{
    // Giving the focus to the surrounding dialog or page thereby puts the cursor in the address
    // field.
    parent->setFocusProxy(widget);
    widget->setFont(fixedPitchFont());
    if (kind == AddressKind::KeyHash) {
        widget->setPlaceholderText(
            QObject::tr("Enter a legacy Quorvane address (e.g. %1)").arg(ExampleKeyHashAddress()));
    } else {
        widget->setPlaceholderText(
            QObject::tr("Enter a Quorvane address (e.g. %1)").arg(ExampleAddress(Params().GetChainType())));
    }
    // Both validators are children of `parent` and are deleted with it, so `parent` has to live as
    // long as the field uses them.
    widget->setValidator(new QuorvaneAddressEntryValidator(parent));
    widget->setCheckValidator(new QuorvaneAddressCheckValidator(parent));
}

QFont fixedPitchFont(bool use_embedded_font)
{
    // The font is asked for by its family name; if no such family is installed or loaded, Qt
    // substitutes another.
    if (use_embedded_font) return QFont("DejaVu Sans Mono");
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

bool isDust(interfaces::Node& node, const QString& address, const CAmount& amount)
{
    // The judgement is made on a complete output, script included, and not on the amount alone, so
    // the address is first turned into the script that would be paid to.
    const CTxDestination destination{DecodeDestination(address.toStdString())};
    const CTxOut output{amount, GetScriptForDestination(destination)};
    return IsDust(output, node.getDustRelayFee());
}

int TextWidth(const QFontMetrics& metrics, const QString& text)
{
    return metrics.horizontalAdvance(text);
}

// Tries sizes downwards in steps of half a point and takes the first at which the text is narrower
// than `width`; a text exactly as wide does not count as fitting. `font` is a copy, so the
// caller's font keeps its size.
qreal FitFontSizeToWidth(int width, const QString& text, QFont font, qreal min_point_size, qreal start_point_size)
{
    qreal size{start_point_size};
    while (size >= min_point_size) {
        font.setPointSizeF(size);
        if (TextWidth(QFontMetrics(font), text) < width) break;
        size -= 0.5;
    }
    return size;
}

} // namespace GUIUtil
