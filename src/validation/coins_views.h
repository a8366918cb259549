#pragma once

#include "coins/coins_cache.h"
#include "coins/coins_overlay.h"
#include "coins/coins_view.h"
#include "kernel/db_options.h"
#include "storage/coins_db.h"

#include <cstdint>
#include <memory>

/// The stack of views through which one chain state reaches its coins, from the database up. `cs_main` guards it.
class CoinsViews
{
public:
    /// Opens the database. The caches come later, once the database is known to be consistent.
    CoinsViews(DBParams db_params, CoinsViewOptions options);

    /// Creates the two caches. Call it once.
    void InitCache(int32_t prevout_fetch_threads);

    CCoinsViewDB m_dbview;
    CCoinsViewErrorCatcher m_catcherview;
    std::unique_ptr<CCoinsViewCache> m_cacheview;
    /// Takes the effects of the block being connected, and is empty between blocks.
    std::unique_ptr<CoinsViewOverlay> m_overlayview;
};
