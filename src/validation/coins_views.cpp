/*
 * Stacks database, error catcher, cache and overlay, each built on a pointer to the one below, so
 * the lower must exist first.
 */
#include "validation/coins_views.h"

#include "logging/log.h"
#include "util/thread_pool.h"

#include <utility>

CoinsViews::CoinsViews(DBParams db_params, CoinsViewOptions options)
    : m_dbview{std::move(db_params), options}, m_catcherview{&m_dbview}
{}

void CoinsViews::InitCache(int32_t prevout_fetch_threads)
{
    m_cacheview = std::make_unique<CCoinsViewCache>(&m_catcherview);

    auto pool{std::make_shared<ThreadPool>("prevout")};
    // With zero or fewer, the overlay still gets a pool, but one never started here.
    if (prevout_fetch_threads > 0) {
        pool->Start(prevout_fetch_threads);
        LogInfo("Block input prevout fetching uses %d additional threads", prevout_fetch_threads);
    }
    m_overlayview = std::make_unique<CoinsViewOverlay>(m_cacheview.get(), std::move(pool));
}
