#pragma once

#include "util/expected.h"
#include "util/translation.h"

#include <utility>

namespace util {

/// What a function that returns a `Result` returns on failure: `return util::Error{Translate("...")};`
struct Error : Unexpected<bilingual_str> {
    explicit Error(bilingual_str message) : Unexpected{std::move(message)} {}
};

/// A value, or a message for the user saying why there is none. `Result<void>` succeeds with `return {};`.
template <typename T>
using Result = Expected<T, bilingual_str>;

} // namespace util

/// The message of a failed result; empty for a successful one.
template <typename T>
bilingual_str ResultErrorText(const util::Result<T>& result)
{
    return result ? bilingual_str{} : result.error();
}
