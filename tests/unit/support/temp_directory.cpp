/*
 * Makes a randomly named directory and removes it on destruction.
 */
#include "unit/support/temp_directory.h"

#include <random>
#include <string>
#include <system_error>

TempDirectory::TempDirectory(const fs::path& parent)
{
    std::random_device random;
    // A name already taken gives false, so another is tried.
    do {
        m_path = parent / ("quorvane-test-" + std::to_string(random()));
    } while (!fs::create_directory(m_path));
}

TempDirectory::~TempDirectory()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}
