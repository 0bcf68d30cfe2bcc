// A program that hardening_test.cpp starts, so that what it checks happens
// in a process of its own:
//
//   hardening_probe overrun <dll> <length>
//       loads the DLL and has its pk_copy_into_small_buffer copy <length>
//       bytes into its 16-byte buffer; exits 0 when the call returns.
//   hardening_probe cookie <dll>...
//       loads the DLLs in that order and prints the security cookie of the
//       last one as the loader left it, read from the loaded image (PE
//       headers, load configuration, SecurityCookie), in 16 hex digits.
//
// Exits with one of the codes below when it cannot do what it was asked.

// The devkit's loader, as the tests and the sample host load DLLs; named by
// its place in the repository, since only include/ is on this program's
// include path.
#include "loader/loaded_module.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <vector>

extern "C" int pk_copy_into_small_buffer(const char* source, std::size_t length);

namespace {

constexpr int usage_error = 64;
constexpr int not_loaded = 65;
constexpr int no_cookie = 66;

// The loaded image's security cookie, if its load configuration names one.
std::optional<ULONGLONG> security_cookie(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    constexpr std::size_t needed = offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, SecurityCookie) +
                                   sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64::SecurityCookie);
    if (directory.VirtualAddress == 0 || directory.Size < needed)
        return std::nullopt;
    const auto* config =
        reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY64*>(base + directory.VirtualAddress);
    if (config->Size < needed || config->SecurityCookie == 0)
        return std::nullopt;
    return *reinterpret_cast<const ULONGLONG*>(config->SecurityCookie);
}

int overrun(const wchar_t* dll, const wchar_t* length_text) {
    const proxyhost::loaded_module module(dll);
    auto* copy = module
                     ? module.find<decltype(pk_copy_into_small_buffer)>("pk_copy_into_small_buffer")
                     : nullptr;
    if (copy == nullptr) {
        std::fprintf(stderr, "cannot load %ls or find pk_copy_into_small_buffer in it\n", dll);
        return not_loaded;
    }
    const std::size_t length = std::wcstoul(length_text, nullptr, 10);
    const std::vector<char> source(length, 'A');
    std::printf("copied, sum %d\n", copy(source.data(), length));
    return 0;
}

// Every DLL stays loaded until the cookie has been read, so that each later
// one is loaded beside the earlier ones.
int cookie(const std::vector<const wchar_t*>& dlls) {
    std::vector<proxyhost::loaded_module> loaded;
    for (const wchar_t* dll : dlls) {
        loaded.emplace_back(dll);
        if (!loaded.back()) {
            std::fprintf(stderr, "cannot load %ls: error %lu\n", dll, loaded.back().load_error());
            return not_loaded;
        }
    }
    const std::optional<ULONGLONG> value = security_cookie(loaded.back().handle());
    if (!value) {
        std::fprintf(stderr, "%ls names no security cookie\n", dlls.back());
        return no_cookie;
    }
    std::printf("%016llx\n", *value);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<const wchar_t*> words(argv + 1, argv + argc);
    if (words.size() == 3 && std::wcscmp(words[0], L"overrun") == 0)
        return overrun(words[1], words[2]);
    if (words.size() >= 2 && std::wcscmp(words[0], L"cookie") == 0)
        return cookie({words.begin() + 1, words.end()});
    std::fprintf(stderr, "usage: hardening_probe overrun <dll> <length> | cookie <dll>...\n");
    return usage_error;
}
