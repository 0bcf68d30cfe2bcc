# Builds natively on Linux with the project's LLVM release: the fuzz targets
# and the sanitizer trees (the linux-* presets), whose runtimes
# (libFuzzer, ThreadSanitizer, AddressSanitizer, UBSan, LeakSanitizer) come
# with that release's clang (libclang-rt-<version>-dev).
include(${CMAKE_CURRENT_LIST_DIR}/llvm_toolchain.cmake)
pk_llvm_tool(_pk_clang clang)
pk_llvm_tool(_pk_clangxx clang++)
pk_llvm_require_compiler(C ${_pk_clang})
pk_llvm_require_compiler(CXX ${_pk_clangxx})
set(CMAKE_C_COMPILER ${_pk_clang})
set(CMAKE_CXX_COMPILER ${_pk_clangxx})
pk_llvm_tool(_pk_ar llvm-ar)
pk_llvm_tool(_pk_ranlib llvm-ranlib)
set(CMAKE_AR ${_pk_ar} CACHE FILEPATH "")
set(CMAKE_RANLIB ${_pk_ranlib} CACHE FILEPATH "")
pk_llvm_isolate_environment()
