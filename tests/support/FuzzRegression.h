// The inputs that once failed a fuzz target, kept under tests/data/fuzz/TARGET so that the ordinary
// tests replay them as the target runs them.
#pragma once

#include "TestFiles.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testfiles {

// Each saved input of the target as its file name and bytes, in name order; none while the target
// has no folder.
inline std::vector<std::pair<std::string, Bytes>> FuzzRegressionInputs(const std::string& target) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(VELMAR_TEST_DATA_DIR) / "fuzz" / target;
    for (const auto& file : std::filesystem::directory_iterator(folder, error))
        if (file.is_regular_file()) inputs.emplace_back(file.path().filename().string(), ReadBytes(file.path().string()));
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace testfiles
