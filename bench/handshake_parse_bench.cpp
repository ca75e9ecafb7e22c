// Pre-handshake parsing: how fast the reader gets through what a core service
// prints before its handshake line. Each line goes through the same steps as
// in the reader: split out of 8192-byte reads with the UTF-8 check (lines
// that cannot hold an object stop there), then trim and the handshake test. Reported as bytes per second of service output.

#include "core_service/handshake.h"
#include "core_service/line_reader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using tessarine::LineReader;

constexpr int k_line_count = 4000;

// Deterministic output so runs compare: a fixed seed and fixed word lists.
class LogWriter {
public:
    std::string plain_lines()
    {
        static const char* const levels[] = { "INFO ", "DEBUG", "WARN ", "INFO ", "TRACE" };
        static const char* const sources[] = { "[http]", "[db]", "[sync]", "[watcher]", "[core]" };
        static const char* const words[] = { "request", "served", "GET", "/api/projects/42/files", "in", "12.4ms",
            "cache", "miss", "for", "key", "session", "renewed", "user", "opened", "workspace", "caf\xC3\xA9",
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "status=200", "bytes=18342", "retrying", "connection", "pool" };
        std::string out;
        for (int i = 0; i < k_line_count; ++i) {
            std::size_t target = length();
            std::string line;
            if (pick(10) == 0) {
                line = "    at Object.<anonymous> (/opt/tessarine/lib/tessarine/bin/tessarine.cjs:" + std::to_string(pick(9000)) + ":" + std::to_string(pick(80)) + ")";
            } else {
                line = "2024-05-17T10:" + two_digits(pick(60)) + ":" + two_digits(pick(60)) + "." + std::to_string(100 + pick(900)) + "Z " + levels[pick(5)] + " " + sources[pick(5)];
            }
            while (line.size() < target) {
                line += ' ';
                line += words[pick(std::size(words))];
            }
            out += line;
            out += pick(20) == 0 ? "\r\n" : "\n";
        }
        return out;
    }

    // pino-style structured logs: objects, but with no "url" member anywhere.
    std::string json_lines()
    {
        std::string out;
        for (int i = 0; i < k_line_count; ++i) {
            std::size_t target = length();
            std::string line = R"({"level":30,"time":17159412)" + std::to_string(10000 + pick(90000)) + R"(,"pid":4242,"hostname":"desk","msg":")";
            while (line.size() + 2 < target)
                line += "abcdefghij klmnopqrst"[pick(21)];
            out += line + "\"}\n";
        }
        return out;
    }

    // The slow case: request logs that mention "url", so each goes to the JSON
    // parser, and none is a handshake (the member is nested, not at the top).
    std::string json_lines_mentioning_url()
    {
        std::string out;
        for (int i = 0; i < k_line_count; ++i) {
            std::size_t target = length();
            std::string line = R"({"level":30,"req":{"method":"GET","url":"/api/items/)" + std::to_string(pick(100000)) + R"("},"msg":")";
            while (line.size() + 2 < target)
                line += "abcdefghij klmnopqrst"[pick(21)];
            out += line + "\"}\n";
        }
        return out;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
    std::size_t length() { return 80 + pick(121); } // 80 to 200 bytes
    static std::string two_digits(std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

    std::mt19937 m_random { 20240517 };
};

void run_line_test(benchmark::State& state, const std::string& output)
{
    std::size_t handshakes = 0;
    for (auto _ : state) {
        tessarine::LineSplitter splitter;
        for (std::size_t at = 0; at < output.size(); at += LineReader::buffer_size) {
            std::string_view read = std::string_view(output).substr(at, LineReader::buffer_size);
            while (auto line = splitter.take_line(read)) {
                if (tessarine::handshake_url(*line))
                    ++handshakes;
            }
        }
        if (splitter.ended())
            std::abort(); // the generated output is valid; a failure here is a bug
        benchmark::DoNotOptimize(handshakes);
    }
    if (handshakes != 0)
        state.SkipWithError("a log line passed the handshake test");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
    state.counters["lines"] = k_line_count;
}

void plain_log_lines(benchmark::State& state)
{
    static const std::string output = LogWriter().plain_lines();
    run_line_test(state, output);
}

void json_log_lines(benchmark::State& state)
{
    static const std::string output = LogWriter().json_lines();
    run_line_test(state, output);
}

void json_log_lines_mentioning_url(benchmark::State& state)
{
    static const std::string output = LogWriter().json_lines_mentioning_url();
    run_line_test(state, output);
}

} // namespace

BENCHMARK(plain_log_lines);
BENCHMARK(json_log_lines);
BENCHMARK(json_log_lines_mentioning_url);

BENCHMARK_MAIN();
