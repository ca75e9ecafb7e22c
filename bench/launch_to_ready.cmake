# Launch to ready: the minimal program the shell's launch is measured against.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_GTK4 REQUIRED IMPORTED_TARGET gtk4)
pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)

add_executable(reference_shell reference_shell.cpp)
target_link_libraries(reference_shell PRIVATE PkgConfig::BENCH_GTK4 PkgConfig::BENCH_WEBKIT)

# Stamps when the service is spawned, then becomes node; and notes when a
# window is mapped, from outside the programs measured.
add_executable(stamp_exec stamp_exec.cpp)
pkg_check_modules(BENCH_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(map_watch map_watch.cpp)
target_link_libraries(map_watch PRIVATE PkgConfig::BENCH_X11)
