/*
 * Renders the release for people and peers, omitting the parentheses when there are no comments.
 */
#include "util/client_version.h"

#include "util/format.h"
#include "util/text.h"

std::string FullVersionString()
{
    return build::VERSION_TEXT;
}

std::string FormatUserAgent(std::string_view name, int version, const std::vector<std::string>& comments)
{
    // Unpacks two decimal digits per part: 10203 gives 1, 102 % 100 = 2 and 3.
    const std::string version_part{strprintf("%d.%d.%d", version / 10000, version / 100 % 100, version % 100)};
    const std::string comment_part{comments.empty() ? "" : strprintf("(%s)", Join(comments, "; "))};
    return strprintf("/%s:%s%s/", name, version_part, comment_part);
}
