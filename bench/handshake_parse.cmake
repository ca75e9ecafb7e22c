# Pre-handshake parsing: log lines through the line test, in MB/s.
find_package(benchmark REQUIRED)

add_executable(bench_handshake_parse ${CMAKE_CURRENT_LIST_DIR}/handshake_parse_bench.cpp)
target_link_libraries(bench_handshake_parse PRIVATE tessarine_core benchmark::benchmark)
