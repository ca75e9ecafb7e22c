# Launch to ready: the minimal program the shell's launch is measured against.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_GTK4 REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)

add_executable(reference_shell reference_shell.cpp)
target_link_libraries(reference_shell PRIVATE PkgConfig::BENCH_GTK4 PkgConfig::BENCH_WEBKIT)
