/*
 * Checks that counted texts read properly in English and that node texts reach the translators
 * under a context of their own. One test gathers the plural entries of the English catalogue and
 * compares them with the `%n` texts found in the program's sources; another loads translations for
 * several locale tags and reads counted texts back. The last swaps the global translate function
 * and installs a small hand-made translator. Translators and that function are shared by the whole
 * process, so the tests take out what they put in.
 */
#include "qt/app/quorvane.h"
#include "qt/app/translations.h"
#include "qt/widgets/guiutil.h"
#include "unit/qt/qt_application.h"
#include "util/translation.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/// The texts of the English catalogue that have a singular and a plural form.
QSet<QString> PluralTexts()
{
    QFile file{QStringLiteral(QUORVANE_SOURCE_DIR "/src/qt/res/locale/quorvane_en.ts")};
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QSet<QString> texts;
    // The reader is walked token by token, with the state of the current message kept in the
    // variables below. A message counts when it is marked as numerus and has exactly two
    // numerusform elements by the time it closes.
    QXmlStreamReader xml{&file};
    bool numerus{false};
    int forms{0};
    QString source;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"message") {
            // Both are set anew at each message, or the forms of one message would add to the next
            // one's count.
            numerus = xml.attributes().value("numerus") == u"yes";
            forms = 0;
        } else if (xml.isStartElement() && xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == u"numerusform") {
            ++forms;
        } else if (xml.isEndElement() && xml.name() == u"message" && numerus && forms == 2) {
            texts.insert(source);
        }
    }
    // atEnd() is also true after a parse error, so a broken catalogue would otherwise pass as a
    // short one.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return texts;
}

TEST(Catalogue, EveryCountedTextOfTheProgramHasItsTwoForms)
{
    const QSet<QString> plural{PluralTexts()};
    // Captures the first string literal of a tr call when it holds `%n`: `tr("%n day(s)", "",
    // days)` gives `%n day(s)`, which must equal a source text of the catalogue.
    const QRegularExpression counted{QStringLiteral(R"re(tr\(\s*"([^"]*%n[^"]*)")re")};
    int found{0};
    QDirIterator files{
        QStringLiteral(QUORVANE_SOURCE_DIR "/src/qt"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories};
    while (files.hasNext()) {
        QFile file{files.next()};
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString code{QString::fromUtf8(file.readAll())};
        for (const auto& match : counted.globalMatch(code)) {
            ++found;
            EXPECT_TRUE(plural.contains(match.captured(1)))
                << file.fileName().toStdString() << ": \"" << match.captured(1).toStdString() << "\"";
        }
    }
    // With a wrong path or pattern the loop would check nothing and still pass.
    EXPECT_GT(found, 0);

    // The program's own catalogue gives the main window's counts without "(s)".
    GuiTestApplication();
    // This translator is asked directly and never installed, so the context and count are passed
    // by hand.
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/translations/en")));
    EXPECT_EQ(english.translate("QuorvaneGUI", "%n active connection(s) to Quorvane network.", "", 1),
              "%n active connection to Quorvane network.");
    EXPECT_EQ(english.translate("QuorvaneGUI", "Processed %n block(s) of transaction history.", "", 2),
              "Processed %n blocks of transaction history.");
}

TEST(Catalogue, ALocaleWithoutACatalogueCountsInEnglish)
{
    GuiTestApplication();
    // "C" is what the C and C.UTF-8 locales are named; "C.UTF-8" is what -lang may say; French has no catalogue.
    for (const char* tag : {"C", "C.UTF-8", "fr_FR", "en_US", "en"}) {
        Translators translators;
        LoadTranslations(translators, QString::fromLatin1(tag));
        EXPECT_EQ(QObject::tr("%n day(s)", "", 6).toStdString(), "6 days") << tag;
        EXPECT_EQ(QObject::tr("%n minute(s)", "", 1).toStdString(), "1 minute") << tag;
        // An offset of exactly one hour is still told in minutes.
        EXPECT_EQ(GUIUtil::formatNiceTimeOffset(60 * 60).toStdString(), "60 minutes") << tag;
        // Loading a second time into the same translators must leave the texts as they were.
        LoadTranslations(translators, QString::fromLatin1(tag));
        EXPECT_EQ(QObject::tr("%n day(s)", "", 6).toStdString(), "6 days") << tag << ", loaded again";
        for (QTranslator* translator :
             {&translators.qt_base, &translators.qt_full, &translators.base, &translators.full}) {
            QCoreApplication::removeTranslator(translator);
        }
    }
    // With the translators removed, only `%n` is filled in and the source text shows through with
    // its "(s)".
    EXPECT_EQ(QObject::tr("%n day(s)", "", 6).toStdString(), "6 day(s)") << "no catalogue is left behind";
}

/// A catalogue of two German texts, each under one context only.
class GermanCatalogue : public QTranslator
{
public:
    // A QTranslator without loaded data reports itself as empty; this one holds its texts in code.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (std::strcmp(context, "quorvane-core") == 0 && std::strcmp(source, "Cannot open %s for writing.") == 0) {
            return QString::fromUtf8("%s kann nicht zum Schreiben geöffnet werden.");
        }
        if (std::strcmp(context, "QuorvaneGUI") == 0 && std::strcmp(source, "Disk space is low.") == 0) {
            return QString::fromUtf8("Der Speicherplatz wird knapp.");
        }
        // A null string means that this translator has no such text, so Qt goes on to the next one
        // and in the end to the source text.
        return {};
    }
};

TEST(NodeTexts, TakeTheGuisTranslationUnderTheirOwnContextOnly)
{
    GuiTestApplication();
    const TranslateFn before{g_translate_fn};
    g_translate_fn = TranslateNodeText;
    const std::string file{"/home/u/settings.json"};

    // Without a catalogue both halves are English.
    const bilingual_str plain{textformat::format(Translate("Cannot open %s for writing."), file)};
    EXPECT_EQ(plain.untranslated, "Cannot open /home/u/settings.json for writing.");
    EXPECT_EQ(plain.translated, plain.untranslated);

    GermanCatalogue german;
    QCoreApplication::installTranslator(&german);
    const bilingual_str message{textformat::format(Translate("Cannot open %s for writing."), file)};
    const bilingual_str other_context = Translate("Disk space is low.");
    QCoreApplication::removeTranslator(&german);
    // Put back, like the translator above, before the results are checked; the bilingual strings
    // already hold their text.
    g_translate_fn = before;

    EXPECT_EQ(message.untranslated, "Cannot open /home/u/settings.json for writing.");
    EXPECT_EQ(message.translated, "/home/u/settings.json kann nicht zum Schreiben geöffnet werden.");
    // The German text exists under "QuorvaneGUI" only, so a node text with the same wording stays
    // English.
    EXPECT_EQ(other_context.translated, "Disk space is low.");
}

} // namespace
