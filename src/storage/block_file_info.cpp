#include "storage/block_file_info.h"

#include "util/format.h"
#include "util/time.h"

#include <algorithm>
#include <ostream>

void CBlockFileInfo::AddBlock(uint32_t height, uint64_t time)
{
    nHeightFirst = nBlocks == 0 ? height : std::min(nHeightFirst, height);
    nTimeFirst = nBlocks == 0 ? time : std::min(nTimeFirst, time);
    nHeightLast = std::max(nHeightLast, height);
    nTimeLast = std::max(nTimeLast, time);
    ++nBlocks;
}

std::string CBlockFileInfo::ToString() const
{
    return strprintf("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlocks, nSize, nHeightFirst,
                     nHeightLast, FormatIsoDate(static_cast<int64_t>(nTimeFirst)),
                     FormatIsoDate(static_cast<int64_t>(nTimeLast)));
}

namespace node {

std::ostream& operator<<(std::ostream& out, BlockfileType type)
{
    switch (type) {
    case BlockfileType::NORMAL: return out << "normal";
    case BlockfileType::ASSUMED: return out << "assumed";
    }
    out.setstate(std::ios_base::failbit);
    return out;
}

std::string BlockfileCursor::ToString() const
{
    return strprintf("BlockfileCursor(file_num=%d, undo_height=%d)", file_num, undo_height);
}

} // namespace node
