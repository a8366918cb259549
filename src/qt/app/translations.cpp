#include "qt/app/translations.h"

#include <QApplication>
#include <QLibraryInfo>

namespace {

/// Where the program's compiled catalogues lie among its resources, one file named for each language.
constexpr char CATALOGUE_DIRECTORY[]{":/translations/"};
/// The catalogue that gives the English texts their singular and plural forms.
constexpr char ENGLISH[]{"en"};

} // namespace

void LoadTranslations(Translators& translators, const QString& tag)
{
    for (QTranslator* translator : {&translators.qt_base, &translators.qt_full, &translators.base, &translators.full}) {
        QApplication::removeTranslator(translator);
    }

    const QString base{tag.contains('_') ? tag.left(tag.lastIndexOf('_')) : QString()};
    const QString qt_directory{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    if (translators.qt_base.load("qt_" + base, qt_directory)) QApplication::installTranslator(&translators.qt_base);
    if (translators.qt_full.load("qt_" + tag, qt_directory)) QApplication::installTranslator(&translators.qt_full);
    const bool have_base{translators.base.load(base, CATALOGUE_DIRECTORY)};
    if (have_base) QApplication::installTranslator(&translators.base);
    if (translators.full.load(tag, CATALOGUE_DIRECTORY)) {
        QApplication::installTranslator(&translators.full);
    } else if (!have_base && translators.full.load(ENGLISH, CATALOGUE_DIRECTORY)) {
        QApplication::installTranslator(&translators.full);
    }
}
