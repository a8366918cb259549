#pragma once

#include <QString>
#include <QTranslator>

/// The translators of the GUI, from the least to the most specific: the toolkit's own texts for the language and
/// for the language and region, then the program's catalogues for the same two.
struct Translators {
    QTranslator qt_base;
    QTranslator qt_full;
    QTranslator base;
    QTranslator full;
};

/// Replaces the installed catalogues of `translators` with those for `tag` ("de", "de_DE", "C", ...).
///
/// The program's source texts are English with a "(s)" where a count decides the form, so they are never shown
/// bare: when the program has no catalogue for the language of `tag` (the C locale, or a language not translated),
/// its English catalogue stands in. The translators must outlive the application's use of them.
void LoadTranslations(Translators& translators, const QString& tag);
