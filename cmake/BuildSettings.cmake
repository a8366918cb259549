# Names, years and addresses that the programs print. They reach the code through util/build_settings.h.

set(QUORVANE_COPYRIGHT_FIRST_YEAR 2026 CACHE STRING "First year of the copyright notice")
set(QUORVANE_COPYRIGHT_LAST_YEAR 2026 CACHE STRING "Last year of the copyright notice")
set(QUORVANE_PROJECT_URL "https://quorvane.example.org/" CACHE STRING "The project's web page")
set(QUORVANE_SOURCE_URL "https://quorvane.example.org/source" CACHE STRING "The source repository")
set(QUORVANE_BUG_REPORT_URL "https://quorvane.example.org/issues" CACHE STRING "Where faults are reported")
set(QUORVANE_LICENSE_URL "https://quorvane.example.org/license" CACHE STRING "The licence text")
set(QUORVANE_ORGANIZATION_DOMAIN "quorvane.example.org" CACHE STRING "The domain under which the GUI keeps its settings")

configure_file("${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in" "${PROJECT_BINARY_DIR}/generated/util/build_settings.h" @ONLY)
