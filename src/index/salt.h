#pragma once

#include "serialize/serialize.h"
#include "storage/db_wrapper.h"
#include "util/random.h"

#include <cstdint>
#include <optional>

/// The key of the hash by which an index shortens what it stores, so that nobody can craft collisions.
struct IndexSalt {
    uint64_t k0{0};
    uint64_t k1{0};

    SERIALIZE_FIELDS(k0, k1)
};

/// The salt stored under `key`; a database without one is given one for life. Nothing if the stored one does not
/// decode, since with another salt no existing record would be found again.
std::optional<IndexSalt> LoadOrCreateSalt(CDBWrapper& db, const auto& key)
{
    IndexSalt salt;
    if (db.ReadOrThrow(key, salt)) return salt;
    if (db.Exists(key)) return std::nullopt;

    FastRandomContext random;
    salt = {random.NextUInt64(), random.NextUInt64()};
    db.Write(key, salt, /*sync=*/true);
    return salt;
}
