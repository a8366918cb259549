# Defines LevelDB::LevelDB.

find_path(LevelDB_INCLUDE_DIR leveldb/db.h)
find_library(LevelDB_LIBRARY leveldb)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LevelDB
    REQUIRED_VARS LevelDB_LIBRARY LevelDB_INCLUDE_DIR
    REASON_FAILURE_MESSAGE "Run scripts/setup to install it.")

if(LevelDB_FOUND AND NOT TARGET LevelDB::LevelDB)
    add_library(LevelDB::LevelDB UNKNOWN IMPORTED)
    set_target_properties(LevelDB::LevelDB PROPERTIES
        IMPORTED_LOCATION "${LevelDB_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LevelDB_INCLUDE_DIR}")
endif()
