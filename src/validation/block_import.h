#pragma once

#include "kernel/cs_main.h"
#include "util/fs.h"
#include "util/result.h"

#include <functional>
#include <span>
#include <string_view>

class ChainstateManager;
struct bilingual_str;

namespace node {

/// The thread that start-up runs `ImportBlocks` on.
inline constexpr std::string_view IMPORT_THREAD_NAME{"initload"};

/// Shows the user why a file gave no blocks, and logs it.
using ImportWarning = std::function<void(const bilingual_str&)>;

/// Carries out a pending reindex, takes in the blocks of the given files, and then activates the best chain.
/// Only one may run at a time. It returns true when it ran to its end, and false when it returned early, interrupted or
/// after reporting a fatal error; a reindex that has not finished then begins again at the next start. An error is a
/// refusal of the data directory's own block files, which hold data that the reindex could not read and which it has
/// written nothing into: the user's condition, which the caller reports as a refused start. A file that the import
/// cannot read, being obfuscated, is named to `warn`, which is called on this thread.
[[nodiscard]] util::Result<bool> ImportBlocks(ChainstateManager& chainman, std::span<const fs::path> import_paths,
                                              const ImportWarning& warn) LOCKS_EXCLUDED(cs_main);

} // namespace node
