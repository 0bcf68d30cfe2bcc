#pragma once

// What a program built for the Microsoft C++ ABI without a C runtime (the
// clang-cl toolchain of this kit) takes instead of one: the few Windows
// functions it calls, declared as <windows.h> would declare them and taken
// from kernel32; the functions that the compiler calls by itself (memset,
// memcpy, memcmp, and _purecall from the vtables of abstract classes);
// text output; and loading a DLL from the program's own folder.
//
// Include it in exactly one source file of a program: it defines those
// compiler-called functions. Large objects belong in static storage, not on
// the stack: there is no stack-probe routine (__chkstk) without a runtime.

#include <cstddef>
#include <cstdint>

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* file_name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* module_name);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, wchar_t* file_name,
                                                                 unsigned long size);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int exit_code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long std_handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer,
                                              unsigned long bytes_to_write,
                                              unsigned long* bytes_written, void* overlapped);
}

// no_builtin keeps the optimiser from turning the loops back into calls to
// themselves.
extern "C" {
__attribute__((no_builtin)) void* memset(void* destination, int value, std::size_t size) {
    auto* d = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<unsigned char>(value);
    return destination;
}

__attribute__((no_builtin)) void* memcpy(void* destination, const void* source, std::size_t size) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < size; ++i)
        d[i] = s[i];
    return destination;
}

__attribute__((no_builtin)) int memcmp(const void* a, const void* b, std::size_t size) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < size; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
}

namespace no_crt {

inline void write_text(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    unsigned long written = 0;
    // STD_OUTPUT_HANDLE
    WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text,
              static_cast<unsigned long>(length), &written, nullptr);
}

inline void write_number(std::int64_t value) {
    char digits[24];
    int at = 23;
    digits[at] = '\0';
    const bool negative = value < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[--at] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits[--at] = '-';
    write_text(digits + at);
}

// UTF-16 text as ASCII, '?' for every unit beyond it.
inline void write_wide(const wchar_t* text) {
    char unit[2] = {0, 0};
    for (; *text != L'\0'; ++text) {
        unit[0] = *text < 0x80 ? static_cast<char>(*text) : '?';
        write_text(unit);
    }
}

inline void copy_text(wchar_t* destination, const wchar_t* source) {
    while ((*destination++ = *source++) != L'\0') {
    }
}

// A DLL of this program's folder, loaded by its full path (never by bare
// name, which searches other folders too); null when it cannot be.
inline void* load_beside(const wchar_t* file_name) {
    constexpr unsigned long capacity = 520;
    static wchar_t path[capacity + 64];
    const unsigned long length = GetModuleFileNameW(nullptr, path, capacity);
    if (length == 0 || length >= capacity)
        return nullptr;
    unsigned long folder = length;
    while (folder > 0 && path[folder - 1] != L'\\' && path[folder - 1] != L'/')
        --folder;
    std::size_t name_length = 0;
    while (file_name[name_length] != L'\0')
        ++name_length;
    if (folder == 0 || name_length >= 64)
        return nullptr;
    copy_text(path + folder, file_name);
    return LoadLibraryW(path);
}

// An export of a loaded DLL, typed by the prototype the caller declares;
// null when the module lacks it.
template <class Function>
Function* find_export(void* module, const char* name) {
    // GetProcAddress has one generic type for every export; the caller's
    // prototype says which one this is.
    return reinterpret_cast<Function*>(GetProcAddress(module, name));
}

// The checks of a program without a C runtime: a step whose result is not
// the one wanted prints "<program>: <step> failed: <result>" and ends the
// process with 1; one that is prints "  <step>: <result>".
[[noreturn]] inline void fail(const char* program, const char* step, std::int64_t result) {
    write_text(program);
    write_text(": ");
    write_text(step);
    write_text(" failed: ");
    write_number(result);
    write_text("\n");
    ExitProcess(1);
}

inline void expect(const char* program, const char* step, std::uint32_t result,
                   std::uint32_t wanted) {
    if (result != wanted)
        fail(program, step, result);
    write_text("  ");
    write_text(step);
    write_text(": ");
    write_number(result);
    write_text("\n");
}

} // namespace no_crt

// The pure virtual call handler, which the Microsoft ABI puts into the
// vtables of abstract classes: such a call is a fault of the program.
extern "C" int __cdecl _purecall() {
    no_crt::write_text("pure virtual function called\n");
    ExitProcess(3);
}
