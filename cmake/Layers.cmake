# Turns the directories of src/ into one static library for each layer. Sources are found, never listed.

# Declares the next layer up, made of the given directories of src/.
macro(add_layer name)
    list(APPEND QUORVANE_LAYERS ${name})
    set(QUORVANE_LAYER_DIRECTORIES_${name} ${ARGN})
endmacro()

# Keeps a declared layer out of the programs: it uses the layers below it, but the layer above does not link it.
# Only the named program links it, and that program's own directory is compiled into it rather than into the
# programs' library, since its front end uses what the layer brings (the GUI and its toolkit).
macro(keep_layer_apart name program)
    list(APPEND QUORVANE_APART_LAYERS ${name})
    list(APPEND QUORVANE_APART_PROGRAMS ${program})
    set(QUORVANE_APART_PROGRAM_${program} ${name})
endmacro()

# Creates quorvane_<layer> for every declared layer, and the target "libraries" that builds them all.
function(create_layer_libraries)
    # Relative paths, because the checkout itself may lie in a directory such as ~/src/apps/.
    file(GLOB_RECURSE unclaimed CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/src/*.cpp")
    list(FILTER unclaimed EXCLUDE REGEX "^src/apps/[^/]+/main\\.cpp$")
    foreach(program IN LISTS QUORVANE_APART_PROGRAMS)
        list(FILTER unclaimed EXCLUDE REGEX "^src/apps/${program}/")
    endforeach()
    apply_instruction_set_flags(${unclaimed})

    # CMake refuses a library without sources.
    set(empty_source "${PROJECT_BINARY_DIR}/generated/empty.cpp")
    file(CONFIGURE OUTPUT "${empty_source}" CONTENT "")

    # From the top down, so that rpc/methods is claimed before rpc.
    set(layers ${QUORVANE_LAYERS})
    list(REVERSE layers)
    add_custom_target(libraries)
    foreach(layer IN LISTS layers)
        list(JOIN QUORVANE_LAYER_DIRECTORIES_${layer} "|" directories)
        set(sources ${unclaimed})
        list(FILTER sources INCLUDE REGEX "^src/(${directories})/")
        list(REMOVE_ITEM unclaimed ${sources} "")
        if(NOT sources)
            set(sources "${empty_source}")
        endif()
        add_library(quorvane_${layer} STATIC ${sources})
        add_dependencies(libraries quorvane_${layer})
        if(layer IN_LIST QUORVANE_APART_LAYERS)
            list(APPEND layers_above ${layer})
        else()
            foreach(above IN LISTS layers_above)
                target_link_libraries(quorvane_${above} PUBLIC quorvane_${layer})
            endforeach()
            set(layers_above ${layer})
        endif()
    endforeach()
endfunction()

# Creates and installs a program for every src/apps/<name>/main.cpp. The linker keeps only what each one uses.
function(create_programs)
    file(GLOB mains CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/apps/*/main.cpp")
    add_custom_target(programs)
    foreach(main IN LISTS mains)
        cmake_path(GET main PARENT_PATH directory)
        cmake_path(GET directory FILENAME program)
        add_executable(${program} "${main}")
        if(DEFINED QUORVANE_APART_PROGRAM_${program})
            file(GLOB_RECURSE front_end CONFIGURE_DEPENDS "${directory}/*.cpp")
            list(REMOVE_ITEM front_end "${main}")
            target_sources(${program} PRIVATE ${front_end})
            target_link_libraries(${program} PRIVATE quorvane_${QUORVANE_APART_PROGRAM_${program}})
        endif()
        target_link_libraries(${program} PRIVATE quorvane_programs)
        set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")
        add_dependencies(programs ${program})
        # Installs the programs that were built, since a reader may build only some of them.
        install(TARGETS ${program} OPTIONAL)
    endforeach()
endfunction()
