#include "platform/window_geometry.h"

#include <algorithm>

namespace tessarine {

std::ostream& operator<<(std::ostream& out, const WindowSize& size)
{
    return out << size.width << " x " << size.height;
}

WindowSize room_inside(WindowSize work_area, FrameExtents frame, int scale)
{
    scale = std::max(scale, 1);
    // The frame is drawn in device pixels: take it off there, then round the
    // rest down so the window never ends up a device pixel too big.
    auto room = [scale](int logical, int before, int after) {
        long device = static_cast<long>(logical) * scale - std::max(before, 0) - std::max(after, 0);
        return static_cast<int>(std::max(device / scale, 1L));
    };
    return { room(work_area.width, frame.left, frame.right), room(work_area.height, frame.top, frame.bottom) };
}

FittedSize fit_window(WindowSize wanted, WindowSize minimum, std::optional<WindowSize> room)
{
    // One dimension: {size, minimum}.
    auto fit = [](int want, int least, std::optional<int> limit) -> std::pair<int, int> {
        least = std::max(least, 0);
        want = std::max(want, std::max(least, 1));
        if (!limit)
            return { want, least };
        int most = std::max(*limit, 1);
        return { std::min(want, most), std::min(least, most) };
    };
    auto [width, min_width] = fit(wanted.width, minimum.width, room ? std::optional(room->width) : std::nullopt);
    auto [height, min_height] = fit(wanted.height, minimum.height, room ? std::optional(room->height) : std::nullopt);
    return { { width, height }, { min_width, min_height } };
}

} // namespace tessarine
