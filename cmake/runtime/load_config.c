// The piece of the Windows C runtime that the mingw-w64 runtime of this
// toolchain lacks: the image's load configuration directory, and what it
// points at. The clang build links it into every DLL and program of the
// project (cmake/hardening.cmake), so that each carries
//
//   - a security cookie for clang's stack protector, which the loader fills
//     with a random value when it maps the image;
//   - Control Flow Guard's tables (lld writes them, --guard-cf) and the two
//     pointers that instrumented indirect calls go through;
//   - DependentLoadFlags, the folders the loader may take the image's own
//     imports from: the system folder alone for an image that imports
//     only system DLLs, its own folder too for one that imports a DLL of
//     the build (PK_DEPENDENT_LOAD_FLAGS, chosen per image in
//     cmake/hardening.cmake).
//
// The loader finds the directory through the PE header's load-config data
// directory, which lld fills from the symbol _load_config_used. Nothing in
// the code refers to that symbol, so the link names it (-u) to take this
// object out of its library.
//
// The g++ build does not link it: GNU ld (2.40) writes no load-config data
// directory even when _load_config_used is there, defines none of the
// __guard_* symbols that the directory refers to, writes no Control Flow
// Guard tables and has no CET-compatibility option. That build is the
// second compiler every change must pass, not the shipped one, and is not
// hardened (README, "Hardening").
//
// The PK_LOAD_CONFIG_WITHOUT_SECURITY_COOKIE, PK_LOAD_CONFIG_READ_ONLY_COOKIE
// and PK_LOAD_CONFIG_FUNCTION_TABLE_OUTSIDE switches below serve only the
// test binaries that show scripts/check-binary failing on a directory
// without the cookie, with a cookie the loader cannot write, or with a
// function table outside the image (tests/binary).

#include <stddef.h>
#include <stdint.h>

// The 64-bit layout as Windows 10 and 11 read it, up to and including
// GuardMemcpyFunctionPointer. mingw-w64's <winnt.h> stops at
// SEHandlerCount, before the Control Flow Guard fields.
typedef struct pk_load_config_directory64 {
    uint32_t Size;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t GlobalFlagsClear;
    uint32_t GlobalFlagsSet;
    uint32_t CriticalSectionDefaultTimeout;
    uint64_t DeCommitFreeBlockThreshold;
    uint64_t DeCommitTotalFreeThreshold;
    uint64_t LockPrefixTable;
    uint64_t MaximumAllocationSize;
    uint64_t VirtualMemoryThreshold;
    uint64_t ProcessAffinityMask;
    uint32_t ProcessHeapFlags;
    uint16_t CSDVersion;
    uint16_t DependentLoadFlags;
    uint64_t EditList;
    uint64_t SecurityCookie;
    uint64_t SEHandlerTable;
    uint64_t SEHandlerCount;
    uint64_t GuardCFCheckFunctionPointer;
    uint64_t GuardCFDispatchFunctionPointer;
    uint64_t GuardCFFunctionTable;
    uint64_t GuardCFFunctionCount;
    // GuardFlags and the first half of CodeIntegrity, also as one 64-bit
    // word: the directory's initialiser below writes them that way.
    union {
        struct {
            uint32_t GuardFlags;
            uint16_t Flags;
            uint16_t Catalog;
        } GuardFlagsAndCodeIntegrity;
        uint64_t GuardFlagsWord;
    };
    uint32_t CodeIntegrityCatalogOffset;
    uint32_t CodeIntegrityReserved;
    uint64_t GuardAddressTakenIatEntryTable;
    uint64_t GuardAddressTakenIatEntryCount;
    uint64_t GuardLongJumpTargetTable;
    uint64_t GuardLongJumpTargetCount;
    uint64_t DynamicValueRelocTable;
    uint64_t CHPEMetadataPointer;
    uint64_t GuardRFFailureRoutine;
    uint64_t GuardRFFailureRoutineFunctionPointer;
    uint32_t DynamicValueRelocTableOffset;
    uint16_t DynamicValueRelocTableSection;
    uint16_t Reserved2;
    uint64_t GuardRFVerifyStackPointerFunctionPointer;
    uint32_t HotPatchTableOffset;
    uint32_t Reserved3;
    uint64_t EnclaveConfigurationPointer;
    uint64_t VolatileMetadataPointer;
    uint64_t GuardEHContinuationTable;
    uint64_t GuardEHContinuationCount;
    uint64_t GuardXFGCheckFunctionPointer;
    uint64_t GuardXFGDispatchFunctionPointer;
    uint64_t GuardXFGTableDispatchFunctionPointer;
    uint64_t CastGuardOsDeterminedFailureMode;
    uint64_t GuardMemcpyFunctionPointer;
} pk_load_config_directory64;

_Static_assert(sizeof(pk_load_config_directory64) == 0x140,
               "the load configuration directory of a 64-bit image is 0x140 bytes");
_Static_assert(offsetof(pk_load_config_directory64, SecurityCookie) == 0x58,
               "SecurityCookie lies where the loader reads it");
_Static_assert(offsetof(pk_load_config_directory64, GuardFlagsAndCodeIntegrity.GuardFlags) == 0x90,
               "GuardFlags lies where the loader reads it");

// --- Stack protection ---------------------------------------------------
//
// clang's -fstack-protector-strong for the mingw target compares each
// protected frame's canary with __stack_chk_guard and calls
// __stack_chk_fail when they differ; mingw-w64 leaves both to libssp, which
// would make every binary import ADVAPI32 (for its random cookie). Here
// the loader makes the cookie instead: it replaces the value that the load
// configuration's SecurityCookie points at with a random one when it maps
// the image, but only while that value is the platform's default cookie
// (any other value it takes to have been set on purpose and leaves). Hence
// the default value below, the one MSVC's runtime starts from too.
#define PK_DEFAULT_SECURITY_COOKIE UINT64_C(0x00002B992DDFA232)

// Written by the loader, so in a writable section.
uintptr_t __stack_chk_guard = PK_DEFAULT_SECURITY_COOKIE;

#ifdef PK_LOAD_CONFIG_READ_ONLY_COOKIE
// A cookie that the loader could not replace: read-only data, where it
// would stay the well-known default in every process.
static const uintptr_t pk_read_only_cookie = PK_DEFAULT_SECURITY_COOKIE;
#endif

// A smashed stack cannot be trusted to unwind, to run handlers or to log:
// end the process at once, as MSVC's __report_gsfailure does, with the fast
// fail (int 0x29) that Windows gives no handler the chance to catch and that
// its error reporting knows: code 2, FAST_FAIL_STACK_COOKIE_CHECK_FAILURE.
// The process ends with STATUS_STACK_BUFFER_OVERRUN (0xC0000409).
#define PK_FAST_FAIL_STACK_COOKIE_CHECK_FAILURE 2

__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void);

void __stack_chk_fail(void) {
    __asm__ volatile("int $0x29" : : "c"(PK_FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    __builtin_unreachable();
}

// --- Control Flow Guard -------------------------------------------------
//
// Code compiled with -cfguard calls every function pointer through
// __guard_dispatch_icall_fptr, the target in rax (and checks one through
// __guard_check_icall_fptr, the target in rcx, where it calls it itself).
// On a Windows that enforces the guard, the loader points both at its own
// checks, which look the target up in the image's function table; anywhere
// else they keep these defaults, which check nothing: the check returns,
// the dispatch jumps to the target. The loader writes them only while it
// maps the image: afterwards they are read-only, in a section .00cfg of
// their own, as MSVC's runtime keeps them.
void pk_guard_check_icall_nop(uintptr_t target);
void pk_guard_check_icall_nop(uintptr_t target) {
    (void)target;
}

void pk_guard_dispatch_icall_nop(void);
__asm__(".text\n"
        ".p2align 4\n"
        ".globl pk_guard_dispatch_icall_nop\n"
        "pk_guard_dispatch_icall_nop:\n"
        "    jmp *%rax\n");

__attribute__((section(".00cfg"))) void (*const __guard_check_icall_fptr)(uintptr_t) =
    pk_guard_check_icall_nop;
__attribute__((section(".00cfg"))) void (*const __guard_dispatch_icall_fptr)(void) =
    pk_guard_dispatch_icall_nop;

// Symbols that lld defines for every image, as MSVC's linker does: the
// tables' addresses and the counts and flags as absolute values, which the
// directory takes by "address".
extern const char __guard_fids_table[];
extern const char __guard_fids_count[];
extern const char __guard_flags[];
extern const char __guard_iat_table[];
extern const char __guard_iat_count[];
extern const char __guard_longjmp_table[];
extern const char __guard_longjmp_count[];
extern const char __guard_eh_cont_table[];
extern const char __guard_eh_cont_count[];

// --- The directory ------------------------------------------------------

// The folders the loader searches for the image's own imports. The
// default, LOAD_LIBRARY_SEARCH_SYSTEM32, is the system folder alone, never
// the application's folder or the current one, where a planted copy could
// lie: for an image that imports only system DLLs (KERNEL32, msvcrt,
// WINMM), the product DLL among them. An image that imports a DLL of the
// build from its own folder is built with PK_DEPENDENT_LOAD_FLAGS set to
// that folder and the system folder (cmake/hardening.cmake).
#define PK_LOAD_LIBRARY_SEARCH_SYSTEM32 0x0800
#ifndef PK_DEPENDENT_LOAD_FLAGS
#define PK_DEPENDENT_LOAD_FLAGS PK_LOAD_LIBRARY_SEARCH_SYSTEM32
#endif

#ifdef PK_LOAD_CONFIG_WITHOUT_SECURITY_COOKIE
#define PK_SECURITY_COOKIE_VA 0
#elif defined(PK_LOAD_CONFIG_READ_ONLY_COOKIE)
#define PK_SECURITY_COOKIE_VA ((uint64_t)(uintptr_t)&pk_read_only_cookie)
#else
#define PK_SECURITY_COOKIE_VA ((uint64_t)(uintptr_t)&__stack_chk_guard)
#endif

#define PK_ADDRESS(symbol) ((uint64_t)(uintptr_t)(symbol))

#ifdef PK_LOAD_CONFIG_FUNCTION_TABLE_OUTSIDE
// An address far past any image of this size: the loader would read the
// table of valid call targets from memory that is not the image's.
#define PK_GUARD_CF_FUNCTION_TABLE (PK_ADDRESS(__guard_fids_table) + UINT64_C(0x100000000))
#else
#define PK_GUARD_CF_FUNCTION_TABLE PK_ADDRESS(__guard_fids_table)
#endif

const pk_load_config_directory64 _load_config_used = {
    .Size = sizeof(pk_load_config_directory64),
    .DependentLoadFlags = PK_DEPENDENT_LOAD_FLAGS,
    .SecurityCookie = PK_SECURITY_COOKIE_VA,
    .GuardCFCheckFunctionPointer = PK_ADDRESS(&__guard_check_icall_fptr),
    .GuardCFDispatchFunctionPointer = PK_ADDRESS(&__guard_dispatch_icall_fptr),
    .GuardCFFunctionTable = PK_GUARD_CF_FUNCTION_TABLE,
    .GuardCFFunctionCount = PK_ADDRESS(__guard_fids_count),
    // C has no constant for the low 32 bits of an address, so GuardFlags
    // (0x90) is written as the 64-bit word that starts there: __guard_flags
    // is an absolute value below 2^32, whose upper half is zero, as
    // CodeIntegrity's Flags and Catalog (0x94) must be.
    .GuardFlagsWord = PK_ADDRESS(__guard_flags),
    .GuardAddressTakenIatEntryTable = PK_ADDRESS(__guard_iat_table),
    .GuardAddressTakenIatEntryCount = PK_ADDRESS(__guard_iat_count),
    .GuardLongJumpTargetTable = PK_ADDRESS(__guard_longjmp_table),
    .GuardLongJumpTargetCount = PK_ADDRESS(__guard_longjmp_count),
    .GuardEHContinuationTable = PK_ADDRESS(__guard_eh_cont_table),
    .GuardEHContinuationCount = PK_ADDRESS(__guard_eh_cont_count),
};
