#include "common/license_info.h"

#include "util/build_settings.h"
#include "util/translation.h"

namespace {

/// A renamed build or a translation may not lose the original holders: without the marker they get a line of their own.
constexpr char HOLDERS_MARKER[] = "Quorvane Core";
constexpr char ORIGINAL_HOLDERS[] = "The Quorvane Core developers";

std::string InAngleBrackets(const std::string& address)
{
    return '<' + address + '>';
}

std::string CopyrightNotice()
{
    return strprintf(Translate("Copyright (C) %i-%i"), build::COPYRIGHT_FIRST_YEAR, build::COPYRIGHT_LAST_YEAR)
        .translated;
}

} // namespace

std::string CopyrightHolders(const std::string& prefix)
{
    const std::string holders{strprintf(Translate("The %s developers"), build::PRODUCT_NAME).translated};
    // The search runs on the finished translation, not on the product name, so a translation that
    // alters the name also brings the second line.
    if (holders.find(HOLDERS_MARKER) != std::string::npos) return prefix + holders;
    // With the prefix "P " and a product called Foo, the first line is "P The Foo developers" and
    // the second is "P " followed by ORIGINAL_HOLDERS.
    return prefix + holders + '\n' + prefix + ORIGINAL_HOLDERS;
}

std::string LicenseInfo()
{
    const bilingual_str contribute{strprintf(
        Translate("Please contribute if you find %s useful. Visit %s for further information about the software."),
        build::PRODUCT_NAME, InAngleBrackets(build::PROJECT_URL))};
    const bilingual_str source{
        strprintf(Translate("The source code is available from %s."), InAngleBrackets(build::SOURCE_URL))};
    const bilingual_str experimental = Translate("This is experimental software.");
    const bilingual_str license{
        strprintf(Translate("The terms of its license are given at %s."), InAngleBrackets(build::LICENSE_URL))};

    return strprintf("%s\n\n%s\n%s\n\n%s\n%s\n", CopyrightHolders(CopyrightNotice() + ' '), contribute.translated,
                     source.translated, experimental.translated, license.translated);
}
