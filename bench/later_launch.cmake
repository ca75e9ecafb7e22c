# Later launch: a program that loads the shell's libraries and exits at once.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_LINKED REQUIRED IMPORTED_TARGET gtk4 webkitgtk-6.0 libbrotlidec icu-uc x11)

add_executable(exit_at_once exit_at_once.cpp)
target_link_libraries(exit_at_once PRIVATE PkgConfig::BENCH_LINKED)
target_link_options(exit_at_once PRIVATE -Wl,--no-as-needed)

# The floor of any program here: it links the C library alone (libstdc++,
# libm and libgcc_s are dropped as unneeded).
add_executable(exit_libc_only exit_libc_only.cpp)
target_link_options(exit_libc_only PRIVATE -Wl,--as-needed)
