#pragma once
// A folder of the running test's own in the temporary folder (TMPDIR), under a short new name:
// the single-instance socket that a started editor makes inside it must fit a socket address
// even below a long temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmar::test_support {

// `prefix` names the test in the folder's name; it is cut to eight characters.
inline std::filesystem::path NewTestFolder(const std::string& prefix)
{
    std::string name = (std::filesystem::temp_directory_path() / (prefix.substr(0, 8) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
        ADD_FAILURE() << "no folder " << name;
    return name;
}

}  // namespace velmar::test_support
