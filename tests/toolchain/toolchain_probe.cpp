// A DLL that does, in the smallest form, what each of the clang build's
// toolchain workarounds exists for (cmake/clang-mingw-w64-x86_64.cmake;
// README, "Toolchain workarounds"). toolchain_workarounds_test.cpp loads it.

#include "support/allocation_hook.h"

#include <ios>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <typeinfo>

extern "C" {
__declspec(dllexport) int probe_unwind_through_libstdcxx() noexcept;
__declspec(dllexport) int probe_compare_types(int which) noexcept;
}

namespace {

struct base {
    virtual ~base() = default;
};
struct derived final : base {};

} // namespace

// The stream's buffer grows inside libstdc++.a: std::basic_stringbuf and the
// std::string it writes to are instantiated there (in C++11 mode, not as
// C++20's inline constexpr members), so the std::bad_alloc of that growth
// unwinds through frames of template instantiations of libstdc++.a, and the
// stream's own handler rethrows it. lld keeps their unwind data only when
// their .pdata COMDATs have their section symbols
// (restore_comdat_section_symbols.py); without it the unwinder reads a
// wrong return address and the process ends in std::terminate.
int probe_unwind_through_libstdcxx() noexcept {
    try {
        const std::string text(4096, 'x');
        std::ostringstream stream;
        stream.exceptions(std::ios::badbit);
        const pk_test::allocation_failure next(1);
        stream << text;
    } catch (const std::bad_alloc&) {
        return 1;
    } catch (...) {
        return 2;
    }
    return 0;
}

// Compares types through type_info::operator== and std::shared_ptr. This
// file is compiled without optimisation, where clang would emit the
// header's inline operator== as a COMDAT that lld then finds a second time
// in libstdc++.a, unless __GXX_TYPEINFO_EQUALITY_INLINE=0 makes it out of
// line as g++ does: without that, this DLL does not link.
int probe_compare_types(int which) noexcept {
    const std::shared_ptr<base> made = std::make_shared<derived>();
    const base& object = *made;
    switch (which) {
    case 0:
        return typeid(object) == typeid(derived) ? 1 : 0;
    case 1:
        return typeid(object) == typeid(base) ? 1 : 0;
    default:
        return dynamic_cast<const derived*>(&object) != nullptr ? 1 : 0;
    }
}
