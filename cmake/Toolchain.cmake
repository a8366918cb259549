# Language level, warnings, sanitizers, and the tools that speed a build up when they are installed.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Assertions stay on in every build type, so none of these defines NDEBUG.
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
set(CMAKE_CXX_FLAGS_MINSIZEREL "-Os")
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1")

add_compile_options(-Wall -Wextra -fstack-protector-strong -ffunction-sections -fdata-sections)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A designated initialiser may skip members. The stable sorts of libstdc++ 12 call a function that the library
    # itself deprecates, and clang blames our call for it; g++ builds still report any use of our own.
    add_compile_options(-Wthread-safety -Wno-missing-field-initializers -Wno-deprecated-declarations)
else()
    # g++ 12 reports these falsely: inside std::string at -O2, and for designated initialisers that skip a member.
    add_compile_options(-Wno-restrict -Wno-missing-field-initializers)
endif()
add_link_options(LINKER:--gc-sections LINKER:--as-needed LINKER:-z,relro LINKER:-z,now)

# Source locations in logs and assertions are given from src/. ccache hands the compiler relative paths.
file(RELATIVE_PATH relative_sources "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}/src")
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/src/=" "-fmacro-prefix-map=${relative_sources}/=")

set(QUORVANE_SANITIZERS "" CACHE STRING "Comma-separated list for -fsanitize")
if(QUORVANE_SANITIZERS)
    add_compile_options(-fsanitize=${QUORVANE_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${QUORVANE_SANITIZERS})
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # With paths made relative, every checkout shares the same cache entries.
    set(CMAKE_CXX_COMPILER_LAUNCHER env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${CCACHE_PROGRAM}")
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
endif()

# Gives each file that is named for an instruction set the flags of that set, and no other file.
function(apply_instruction_set_flags)
    foreach(source IN LISTS ARGN)
        if(source MATCHES "_sse41?\\.cpp$")
            set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS -msse4.1)
        elseif(source MATCHES "_avx2\\.cpp$")
            set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS -mavx -mavx2)
        elseif(source MATCHES "_shani\\.cpp$")
            set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS -msse4.1 -msha)
        endif()
        # Unoptimised hashing would slow every test of a development build.
        if(source MATCHES "^src/crypto/")
            set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_OPTIONS -O2)
        endif()
    endforeach()
endfunction()
