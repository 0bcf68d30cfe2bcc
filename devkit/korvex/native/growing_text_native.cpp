#include "growing_text.h"

#include <cstdio>
#include <cstdlib>

// Growing texts need guard pages and a handler that resumes the faulting
// read (growing_text.cpp); the native test build has neither, so no text
// grows there. A test that asks for them would otherwise pass without the
// fault it stages: it is stopped with the reason.

namespace korvex_devkit {

struct growing_text::state {};

std::unique_ptr<growing_text> growing_text::make(const void*, std::size_t, std::size_t) {
    return nullptr;
}

growing_text::~growing_text() = default;

void set_growing_texts(bool on) noexcept {
    if (!on)
        return;
    std::fputs("korvex_control_set_growing_texts: unsupported in the native build\n", stderr);
    std::abort();
}

bool growing_texts() noexcept {
    return false;
}

} // namespace korvex_devkit
