// The DLL that this folder builds as many variants, each with one piece of
// the hardening taken out or one rule broken on purpose, to show that
// scripts/check-binary notices (CMakeLists.txt holds the table). Its
// exports are the product's (src/plugin/proxy_korvex.def) and its name is
// proxy_korvex.dll, so that the product's rules apply to it as they are.
// The switches below break the rules that no build flag controls.

#include <stddef.h>
#include <string.h>

int DaloCreateObject(void);
int DaloDestroyObject(void);

int pk_checked_instrumented(void);

int DaloCreateObject(void) {
    return pk_checked_instrumented();
}

int DaloDestroyObject(void) {
    return 0;
}

#ifdef PK_CHECKED_EXTRA_EXPORT
// Beside the .def's names: exports are exactly the product's two.
__declspec(dllexport) int pk_checked_extra_export(void);
int pk_checked_extra_export(void) {
    return 1;
}
#endif

#ifdef PK_CHECKED_EXTRA_IMPORT
// A function of another DLL of the build: the product imports only
// Windows system DLLs.
__declspec(dllimport) int pk_copy_into_small_buffer(const char* source, size_t length);
int pk_checked_calls_import(void);
int pk_checked_calls_import(void) {
    return pk_copy_into_small_buffer("", 0);
}
#endif

#ifdef PK_CHECKED_WX_SECTION
// Code that may be written to: one return instruction in a section that is
// both writable and executable.
__asm__(".section .wxcode,\"wx\"\n"
        "    ret\n"
        ".text\n");
#endif

#ifdef PK_CHECKED_SHARED_SECTION
// Data that every process which loads the DLL shares, and may write.
__asm__(".section .shared,\"dws\"\n"
        "    .quad 0\n"
        ".text\n");
#endif

// What the stack protector and Control Flow Guard must instrument: a frame
// with a local array that a copy of the caller's length fills, and a call
// through a function pointer that the compiler cannot see through. The
// variant built without the compile options has neither the stack check
// nor the guard dispatch.
int pk_checked_copy(const char* source, size_t length);
__attribute__((noinline)) int pk_checked_copy(const char* source, size_t length) {
    char buffer[64];
    memcpy(buffer, source, length);
    return buffer[length / 2];
}

static int pk_checked_twice(int value) {
    return 2 * value;
}

int (*volatile pk_checked_target)(int) = pk_checked_twice;
volatile size_t pk_checked_length = 8;

int pk_checked_instrumented(void) {
    return pk_checked_copy("abcdefgh", pk_checked_length) + pk_checked_target(1);
}
