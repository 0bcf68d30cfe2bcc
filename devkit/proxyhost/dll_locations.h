#pragma once

// Which proxy_korvex.dll the sample host loads.

#include "loader/plugin_library.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace proxyhost {

// Where the host looks for proxy_korvex.dll unless it is told (--dll), in
// this order: beside the program, where the library's build puts every DLL;
// then ..\..\bin, where the release archive and the installed package put
// it when the program lies in devkit\bin.
[[nodiscard]] std::vector<std::filesystem::path> default_dll_locations();

// The DLL named, or else the first of default_dll_locations() that exists;
// `loaded` says which file, `error` why none (every place looked in, or why
// the file there did not load).
[[nodiscard]] std::unique_ptr<plugin_library>
find_and_load(const std::optional<std::filesystem::path>& named, std::filesystem::path& loaded,
              std::string& error);

} // namespace proxyhost
