// A host team's program, built in the same build as proxy_korvex: it links
// the product's target for its headers (and, for a host that copies runtime
// DLLs, for the DLL's name), and loads the DLL at run time.

#include <proxy_korvex/dll_export.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/version.h>

#include <iostream>
#include <string>

int main() {
    const std::string version = PROXY_KORVEX_VERSION_STRING;
    HMODULE dll = ::LoadLibraryW(L"proxy_korvex.dll");
    auto* create = proxy_korvex::find_export<decltype(DaloCreateObject)>(dll, "DaloCreateObject");
    std::cout << "proxy_korvex " << version << (create != nullptr ? " loaded" : " not found")
              << '\n';
    if (dll != nullptr)
        ::FreeLibrary(dll);
    return create != nullptr ? 0 : 1;
}
