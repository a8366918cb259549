#pragma once

#include <string>

/// Who holds the copyright: one or two lines that each start with `prefix`, without a final line feed.
std::string CopyrightHolders(const std::string& prefix);

/// The translated copyright and licence block of -version and the about box. It is not wrapped.
std::string LicenseInfo();
