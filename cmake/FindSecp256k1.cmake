# Defines Secp256k1::Secp256k1, from the copy that scripts/setup built or else from the system.

if("$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(own_copy "$ENV{HOME}/.cache/quorvane/secp256k1")
else()
    set(own_copy "$ENV{XDG_CACHE_HOME}/quorvane/secp256k1")
endif()

# Nothing is cached, so that a newer copy is picked up by the next configuration.
find_path(Secp256k1_INCLUDE_DIR secp256k1.h HINTS "${own_copy}/include" NO_CACHE)
find_library(Secp256k1_LIBRARY secp256k1 HINTS "${own_copy}/lib" NO_CACHE)

set(Secp256k1_MODULES_FOUND TRUE)
foreach(module recovery extrakeys schnorrsig ellswift musig)
    if(NOT EXISTS "${Secp256k1_INCLUDE_DIR}/secp256k1_${module}.h")
        set(Secp256k1_MODULES_FOUND FALSE)
    endif()
endforeach()

# The headers carry no version number; the MuSig2 module first came with 0.6.
if(Secp256k1_MODULES_FOUND)
    set(Secp256k1_VERSION 0.6)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Secp256k1
    REQUIRED_VARS Secp256k1_LIBRARY Secp256k1_INCLUDE_DIR Secp256k1_MODULES_FOUND
    VERSION_VAR Secp256k1_VERSION
    REASON_FAILURE_MESSAGE
    "libsecp256k1 0.6 or newer is needed, with recovery, extrakeys, schnorrsig, ellswift and musig. Run scripts/setup.")

if(Secp256k1_FOUND AND NOT TARGET Secp256k1::Secp256k1)
    add_library(Secp256k1::Secp256k1 UNKNOWN IMPORTED)
    set_target_properties(Secp256k1::Secp256k1 PROPERTIES
        IMPORTED_LOCATION "${Secp256k1_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Secp256k1_INCLUDE_DIR}")
endif()
