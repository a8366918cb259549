#pragma once

#include <cstdint>

namespace interfaces {

/// Where the chain stood when start-up ended.
struct BlockAndHeaderTipInfo {
    int block_height{0};
    int64_t block_time{0};
    int header_height{0};
    int64_t header_time{0};
    double verification_progress{0};
};

} // namespace interfaces
