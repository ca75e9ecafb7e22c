// The desktop's dark style as its settings portal gives it. Plain logic; no
// display needed.

#include "platform/color_scheme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessarine {
namespace {

TEST(color_scheme, the_portals_number_and_the_users_own_setting_give_the_style)
{
    struct Row {
        std::uint32_t portal;
        bool before;
        bool expected;
    };
    const Row rows[] = {
        { 1, false, true },
        { 1, true, true },
        { 2, false, false },
        { 2, true, false }, // the desktop's light style wins over an old setting
        { 0, false, false },
        { 0, true, true }, // no preference: the user's own setting stays
        { 3, true, true }, // a value this shell does not know says nothing
        { 3, false, false },
        { 0xffffffff, true, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.portal) + (row.before ? " over dark" : " over light"));
        EXPECT_EQ(prefers_dark(color_scheme_from_portal(row.portal), row.before), row.expected);
    }
}

} // namespace
} // namespace tessarine
