/*
 * Feeds realtime_soft_limit the text of a limits file and checks that it returns the soft column
 * of the real-time timeout line, or nothing when that column holds no usable number.
 */
#include "launcher/core_service/service_mark.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using tessarine::realtime_soft_limit;

// The line as the kernel writes it in /proc/<pid>/limits.
TEST(ServiceMark, reads_the_soft_real_time_limit_of_a_limits_file)
{
    const std::string head = "Limit                     Soft Limit           Hard Limit           Units     \n"
                             "Max cpu time              unlimited            unlimited            seconds   \n";
    const std::string tail = "Max nice priority         0                    0                    \n";
    struct Row {
        const char* name;
        std::string line;
        std::optional<rlim_t> expected;
    };
    // "No limit" and "no such line" both come back as nullopt, so a caller cannot tell them apart.
    // The whole column has to be a number: 7x is not read as 7. A value of 23 digits does not fit
    // 64 bits and gives nullopt, not a wrapped or clamped number.
    const Row rows[] = {
        { "unlimited", "Max realtime timeout      unlimited            unlimited            us        \n", std::nullopt },
        { "a mark", "Max realtime timeout      4611686018427391000  unlimited            us        \n", rlim_t(4611686018427391000ULL) },
        { "a small limit", "Max realtime timeout      5                    10                   us        \n", rlim_t(5) },
        { "the last line, unended", "Max realtime timeout      7 unlimited us", rlim_t(7) },
        { "no such line", "", std::nullopt },
        { "another limit of that name", "Max realtime timeouts     7                    unlimited            us        \n",
            std::nullopt },
        { "not a number", "Max realtime timeout      7x                   unlimited            us        \n", std::nullopt },
        { "past any limit", "Max realtime timeout      99999999999999999999999 unlimited            us        \n", std::nullopt },
    };
    // Each line sits between head and tail, so other limits have to be passed over.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(realtime_soft_limit(head + row.line + tail), row.expected);
    }
}
