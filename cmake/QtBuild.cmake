# The graphical program's layer: Qt, its forms, its compiled-in resources and its catalogue. Only quorvane-qt and
# the GUI tests link quorvane_qt, so no other program needs Qt or its code generators.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Svg Test LinguistTools)
find_path(QRENCODE_INCLUDE_DIR qrencode.h REQUIRED)
find_library(QRENCODE_LIBRARY qrencode REQUIRED)
add_library(QREncode::QREncode UNKNOWN IMPORTED)
set_target_properties(QREncode::QREncode PROPERTIES IMPORTED_LOCATION "${QRENCODE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${QRENCODE_INCLUDE_DIR}")

set(QUORVANE_MONOSPACE_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf" CACHE FILEPATH
    "The font compiled into the GUI as its monospace face")

set(qt_source "${PROJECT_SOURCE_DIR}/src/qt")
set(qt_generated "${PROJECT_BINARY_DIR}/generated/qt")

set_target_properties(quorvane_qt PROPERTIES AUTOMOC ON)
target_link_libraries(quorvane_qt PUBLIC Qt6::Widgets Qt6::Network Qt6::Svg PRIVATE QREncode::QREncode)
# Qt's keywords would clash with the node's signal library; the GUI writes Q_SIGNALS, Q_SLOTS and Q_EMIT.
target_compile_definitions(quorvane_qt PUBLIC QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)

# Forms: src/qt/forms/x.ui becomes "qt/forms/ui_x.h".
file(GLOB forms CONFIGURE_DEPENDS "${qt_source}/forms/*.ui")
foreach(form IN LISTS forms)
    cmake_path(GET form STEM name)
    set(header "${qt_generated}/forms/ui_${name}.h")
    add_custom_command(OUTPUT "${header}" COMMAND Qt6::uic "${form}" -o "${header}" DEPENDS "${form}" VERBATIM)
    target_sources(quorvane_qt PRIVATE "${header}")
endforeach()

# The busy animation: 36 frames of one spinner, each turned 10 degrees further.
set(spinner_entries "")
foreach(frame RANGE 35)
    math(EXPR angle "${frame} * 10")
    if(frame LESS 10)
        set(number "00${frame}")
    else()
        set(number "0${frame}")
    endif()
    set(svg "${qt_generated}/res/spinner-${number}.svg")
    file(CONFIGURE OUTPUT "${svg}" CONTENT [=[<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
<g transform="rotate(@angle@ 32 32)" fill="none" stroke-linecap="round" stroke-width="6">
<circle cx="32" cy="32" r="24" stroke="#2c3746"/>
<path d="M32 8 A24 24 0 0 1 56 32" stroke="#3b82d6"/>
</g>
</svg>
]=] @ONLY)
    string(APPEND spinner_entries "    <file alias=\"animation/spinner-${number}\">${svg}</file>\n")
    list(APPEND application_files "${svg}")
endforeach()

file(GLOB icons CONFIGURE_DEPENDS "${qt_source}/res/icons/*.svg")
set(icon_entries "")
foreach(icon IN LISTS icons)
    cmake_path(GET icon STEM name)
    string(APPEND icon_entries "    <file alias=\"icons/${name}\">${icon}</file>\n")
    list(APPEND application_files "${icon}")
endforeach()

set(application_qrc "${qt_generated}/res/quorvane.qrc")
file(CONFIGURE OUTPUT "${application_qrc}" CONTENT "<!DOCTYPE RCC><RCC version=\"1.0\">
<qresource prefix=\"/\">
${spinner_entries}${icon_entries}    <file alias=\"fonts/monospace\">${QUORVANE_MONOSPACE_FONT}</file>
    <file alias=\"styles/qzn-dark\">${qt_source}/res/styles/qzn-dark.qss</file>
</qresource>
</RCC>
")

# The catalogues: src/qt/res/locale/quorvane_<language>.ts becomes ":/translations/<language>".
file(GLOB catalogues CONFIGURE_DEPENDS "${qt_source}/res/locale/quorvane_*.ts")
set(catalogue_entries "")
foreach(catalogue IN LISTS catalogues)
    cmake_path(GET catalogue STEM stem)
    string(REGEX REPLACE "^quorvane_" "" language "${stem}")
    set(compiled "${qt_generated}/res/${language}.qm")
    add_custom_command(OUTPUT "${compiled}" COMMAND Qt6::lrelease -silent "${catalogue}" -qm "${compiled}"
        DEPENDS "${catalogue}" VERBATIM)
    list(APPEND compiled_catalogues "${compiled}")
    string(APPEND catalogue_entries "    <file alias=\"translations/${language}\">${compiled}</file>\n")
endforeach()
set(translations_qrc "${qt_generated}/res/quorvane_translations.qrc")
file(CONFIGURE OUTPUT "${translations_qrc}" CONTENT "<!DOCTYPE RCC><RCC version=\"1.0\">
<qresource prefix=\"/\">
${catalogue_entries}</qresource>
</RCC>
")
set_source_files_properties(${compiled_catalogues} PROPERTIES GENERATED TRUE)

list(APPEND application_files "${QUORVANE_MONOSPACE_FONT}" "${qt_source}/res/styles/qzn-dark.qss")

# Each bundle is registered by name (Q_INIT_RESOURCE) when the program starts.
function(compile_resources name qrc)
    set(output "${qt_generated}/res/qrc_${name}.cpp")
    add_custom_command(OUTPUT "${output}" COMMAND Qt6::rcc --name ${name} --output "${output}" "${qrc}"
        DEPENDS "${qrc}" ${ARGN} VERBATIM)
    target_sources(quorvane_qt PRIVATE "${output}")
endfunction()
compile_resources(quorvane "${application_qrc}" ${application_files})
compile_resources(quorvane_translations "${translations_qrc}" ${compiled_catalogues})
