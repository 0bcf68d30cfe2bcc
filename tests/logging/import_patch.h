#pragma once

// Replaces one imported function of a loaded module for the life of the
// object, by rewriting its slot in the module's import address table; used
// to give the code under test a clock that the test sets.

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace pk_test {

class import_patch {
public:
    import_patch(HMODULE module, const char* dll, const char* function, void* replacement)
        : slot_(find_slot(module, dll, function)), original_(*slot_) {
        write(replacement);
    }
    ~import_patch() { write(original_); }
    import_patch(const import_patch&) = delete;
    import_patch& operator=(const import_patch&) = delete;

private:
    static void** find_slot(HMODULE module, const char* dll, const char* function) {
        auto* base = reinterpret_cast<BYTE*>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& dir =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
             dir.VirtualAddress != 0 && entry->Name != 0; ++entry) {
            if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0)
                continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + entry->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + entry->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal))
                    continue;
                const auto* by_name =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0)
                    return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
        throw std::runtime_error(std::string("no import ") + dll + "!" + function);
    }

    void write(void* value) noexcept {
        DWORD old_protection = 0;
        ::VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &old_protection);
        *slot_ = value;
        ::VirtualProtect(slot_, sizeof(void*), old_protection, &old_protection);
    }

    void** slot_;
    void* original_;
};

} // namespace pk_test
