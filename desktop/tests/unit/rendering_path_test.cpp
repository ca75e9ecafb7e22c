/*
 * Checks two decisions taken from a RenderingFacts value: whether WebKit keeps its default path or
 * draws without compositing, and whether GTK draws the window with cairo. The facts are built by
 * hand, so the machine that runs the tests has no say in the answers. Small helpers fill in render
 * nodes and environment variables, and tables pair each set of facts with the expected choice. The
 * cairo table leans on the same facts as the first one, with the user's own choices added on top.
 */
#include "platform/rendering_path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using tessarine::choose_rendering_path;
using tessarine::draw_window_with_cairo;
using tessarine::RenderingFacts;
using tessarine::RenderingPath;
using tessarine::RenderNode;

namespace tessarine {

// For gtest's messages, found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, RenderingPath path)
{
    return out << (path == RenderingPath::WebKitDefault ? "WebKit's default" : "without compositing");
}

} // namespace tessarine

namespace {

// The second member says whether this user may open the node; the rows with false expect it to
// count for nothing.
const RenderNode k_gpu { "amdgpu", true };

RenderingFacts with_nodes(std::vector<RenderNode> nodes)
{
    RenderingFacts facts;
    facts.render_nodes = std::move(nodes);
    return facts;
}

// Starts from a usable GPU, so only the two variables can move the answer to software. An unset
// variable is nullopt, which is distinct from one set to an empty string.
RenderingFacts gpu_with(std::optional<std::string> libgl_always_software, std::optional<std::string> gallium_driver)
{
    RenderingFacts facts = with_nodes({ k_gpu });
    facts.libgl_always_software = std::move(libgl_always_software);
    facts.gallium_driver = std::move(gallium_driver);
    return facts;
}

} // namespace

TEST(RenderingPath, draws_without_compositing_only_where_gl_would_run_in_software)
{
    struct Row {
        const char* name;
        RenderingFacts facts;
        RenderingPath expected;
    };
    const auto keep = RenderingPath::WebKitDefault;
    const auto without = RenderingPath::WithoutCompositing;
    // One usable node is enough: vgem alone gives WithoutCompositing, vgem with i915 keeps the
    // default. An empty driver name still counts as a GPU.
    const Row rows[] = {
        { "no render node (a VM, a container)", with_nodes({}), without },
        { "a GPU's render node", with_nodes({ k_gpu }), keep },
        { "a render node this user may not open", with_nodes({ { "i915", false } }), without },
        { "vgem shares buffers but renders nothing", with_nodes({ { "vgem", true } }), without },
        { "vgem beside a GPU", with_nodes({ { "vgem", true }, { "i915", true } }), keep },
        { "a GPU the user may not open beside one they may", with_nodes({ { "i915", false }, { "nouveau", true } }), keep },
        { "a driver sysfs did not name", with_nodes({ { "", true } }), keep },
        { "Mesa told to render in software", gpu_with("1", std::nullopt), without },
        { "LIBGL_ALWAYS_SOFTWARE=true", gpu_with("true", std::nullopt), without },
        { "LIBGL_ALWAYS_SOFTWARE=YES", gpu_with("YES", std::nullopt), without },
        { "LIBGL_ALWAYS_SOFTWARE=0", gpu_with("0", std::nullopt), keep },
        { "LIBGL_ALWAYS_SOFTWARE empty", gpu_with("", std::nullopt), keep },
        { "GALLIUM_DRIVER=llvmpipe", gpu_with(std::nullopt, "llvmpipe"), without },
        { "GALLIUM_DRIVER=softpipe", gpu_with(std::nullopt, "softpipe"), without },
        { "GALLIUM_DRIVER=zink runs on the GPU", gpu_with(std::nullopt, "zink"), keep },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(choose_rendering_path(row.facts), row.expected);
    }
}

TEST(RenderingPath, a_switch_of_webkit_set_by_the_user_wins_on_any_machine)
{
    // The loop variable is a copy because the elements of an initializer list are const. The last
    // entry asks for software twice, and the switch still has to win.
    for (RenderingFacts facts : { with_nodes({}), with_nodes({ k_gpu }), gpu_with("1", "llvmpipe") }) {
        facts.webkit_switch_set = true;
        EXPECT_EQ(choose_rendering_path(facts), RenderingPath::WebKitDefault);
    }
}

TEST(RenderingPath, gtk_draws_the_window_with_cairo_only_where_the_page_is_drawn_on_the_cpu_and_the_user_chose_nothing)
{
    auto with_switch = [](RenderingFacts facts) {
        facts.webkit_switch_set = true;
        return facts;
    };
    auto with_renderer = [](RenderingFacts facts, std::string renderer) {
        facts.gsk_renderer = std::move(renderer);
        return facts;
    };
    struct Row {
        const char* name;
        RenderingFacts facts;
        bool cairo;
    };
    // An empty GSK_RENDERER counts as a choice of the user, while an empty LIBGL_ALWAYS_SOFTWARE
    // in the first table counts as none.
    const Row rows[] = {
        { "no render node", with_nodes({}), true },
        { "Mesa told to render in software", gpu_with("1", std::nullopt), true },
        { "a GPU: GTK's GL runs on it", with_nodes({ k_gpu }), false },
        { "the user's GSK_RENDERER=gl on a machine without a GPU", with_renderer(with_nodes({}), "gl"), false },
        { "the user's GSK_RENDERER set empty", with_renderer(with_nodes({}), ""), false },
        { "a WebKit switch the user set: the page may be composited with GL", with_switch(with_nodes({})), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(draw_window_with_cairo(row.facts), row.cairo);
    }
}
