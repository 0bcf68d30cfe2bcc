/*
 * Picks the proxy_korvex.dll to load: a path given by the caller wins outright, otherwise the
 * first default location that exists is used.
 */
#include "dll_locations.h"

#include "loader/program_folder.h"
#include "loader/utf8.h"

#include <system_error>

namespace proxyhost {

std::vector<std::filesystem::path> default_dll_locations() {
    const std::filesystem::path folder = program_folder();
    // From C:\kit\devkit\bin the second path becomes C:\kit\bin\proxy_korvex.dll; the normalising
    // works on the text alone.
    return {folder / L"proxy_korvex.dll",
            (folder / L".." / L".." / L"bin" / L"proxy_korvex.dll").lexically_normal()};
}

std::unique_ptr<plugin_library> find_and_load(const std::optional<std::filesystem::path>& named,
                                              std::filesystem::path& loaded, std::string& error) {
    if (named) {
        loaded = std::filesystem::absolute(*named);
        return plugin_library::load(loaded, error);
    }
    std::string looked_in;
    for (const std::filesystem::path& candidate : default_dll_locations()) {
        // An error while probing counts as absent. The first file that exists settles the search,
        // even if it then fails to load.
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored)) {
            loaded = candidate;
            return plugin_library::load(loaded, error);
        }
        looked_in += (looked_in.empty() ? "" : " and ") + to_utf8(candidate.native());
    }
    error = "proxy_korvex.dll not found: looked for " + looked_in + " (--dll names another)";
    return nullptr;
}

} // namespace proxyhost
