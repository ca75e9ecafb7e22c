/*
 * Tests the two calculations that size a window for its screen. room_inside turns a logical work
 * area and a frame in device pixels into the logical space left for content, and fit_window limits
 * a wanted size and its minimum to such a room. Both are checked as plain functions on numbers,
 * with no window system involved.
 */
#include "platform/window_geometry.h"

#include <gtest/gtest.h>

#include <optional>

using tessarine::fit_window;
using tessarine::FittedSize;
using tessarine::FrameExtents;
using tessarine::room_inside;
using tessarine::WindowSize;

namespace tessarine {

// For gtest's messages, found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const FittedSize& fitted)
{
    // Relies on WindowSize having a stream operator of its own.
    return out << fitted.size << " (minimum " << fitted.minimum << ")";
}

} // namespace tessarine

TEST(WindowFit, shrinks_to_the_room_but_keeps_the_minimum_while_the_room_allows)
{
    const WindowSize configured { 1280, 820 };
    const WindowSize minimum { 900, 600 };
    struct Row {
        const char* name;
        WindowSize wanted;
        std::optional<WindowSize> room;
        FittedSize expected;
    };
    // Each axis is handled separately: the wanted size is raised to the minimum, then cut to the
    // room, and the minimum is cut as well if the room is smaller. With room 959 x 587, the height
    // 820 becomes 587 and the minimum height 600 becomes 587, while the minimum width 900 still
    // fits. A room of zero or less counts as one pixel.
    const Row rows[] = {
        { "fits as it is", configured, WindowSize { 1918, 1055 }, { configured, minimum } },
        { "exactly the room", configured, WindowSize { 1280, 820 }, { configured, minimum } },
        { "a 1024 x 768 screen", configured, WindowSize { 1022, 743 }, { { 1022, 743 }, minimum } },
        { "too wide only", configured, WindowSize { 1000, 1000 }, { { 1000, 820 }, minimum } },
        { "too high only", configured, WindowSize { 1500, 700 }, { { 1280, 700 }, minimum } },
        { "lower than the minimum: the minimum shrinks too", configured, WindowSize { 959, 587 },
            { { 959, 587 }, { 900, 587 } } },
        { "smaller than the minimum both ways", configured, WindowSize { 800, 500 }, { { 800, 500 }, { 800, 500 } } },
        { "no room known: the compositor fits it", configured, std::nullopt, { configured, minimum } },
        { "a kept size below the minimum is raised to it", WindowSize { 300, 200 }, WindowSize { 1918, 1055 },
            { minimum, minimum } },
        { "a kept size bigger than the screen", WindowSize { 3000, 2000 }, WindowSize { 1918, 1055 },
            { { 1918, 1055 }, minimum } },
        { "no room at all still leaves a pixel", configured, WindowSize { 0, -5 }, { { 1, 1 }, { 1, 1 } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fit_window(row.wanted, minimum, row.room), row.expected);
    }
}

TEST(WindowFit, without_a_minimum_only_the_room_limits)
{
    EXPECT_EQ(fit_window({ 1280, 820 }, {}, WindowSize { 640, 480 }), (FittedSize { { 640, 480 }, { 0, 0 } }));
    // The size is raised to one pixel, but an absent minimum stays at zero.
    EXPECT_EQ(fit_window({ 0, 0 }, {}, std::nullopt), (FittedSize { { 1, 1 }, { 0, 0 } }));
}

TEST(WindowRoom, takes_the_frame_off_in_device_pixels_and_rounds_down)
{
    struct Row {
        const char* name;
        WindowSize work_area; // logical
        FrameExtents frame;   // device
        int scale;
        WindowSize expected; // logical
    };
    // The first two frame values come off the width and the last two off the height: 1024 - 2 =
    // 1022 and 768 - 25 = 743. At scale 3, 640 becomes 1920, less 4 is 1916, and a third of that
    // rounds down to 638. Negative extents must not enlarge the room, and a scale of 0 must not
    // reach the division.
    const Row rows[] = {
        { "no frame", { 1024, 768 }, {}, 1, { 1024, 768 } },
        { "openbox's frame", { 1024, 768 }, { 1, 1, 20, 5 }, 1, { 1022, 743 } },
        // 1920 x 1200 at scale 2: 1918 / 2 and 1175 / 2, never half a pixel over.
        { "scale 2", { 960, 600 }, { 1, 1, 20, 5 }, 2, { 959, 587 } },
        { "scale 3", { 640, 400 }, { 2, 2, 30, 3 }, 3, { 638, 389 } },
        { "a frame bigger than the screen", { 100, 100 }, { 60, 60, 80, 80 }, 1, { 1, 1 } },
        { "nonsense frame values count as none", { 800, 600 }, { -5, -5, -20, -1 }, 1, { 800, 600 } },
        { "no scale counts as 1", { 800, 600 }, { 1, 1, 20, 5 }, 0, { 798, 575 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(room_inside(row.work_area, row.frame, row.scale), row.expected);
    }
}
