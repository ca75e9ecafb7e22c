#include "core_service/launcher.h"

#include "platform/web_shell.h"

namespace tessarine {

Result<ChildProcess> start_core(const App& app)
{
    // Without a resource directory the development layout applies; that is
    // not worth a report.
    auto plan = choose_launch_plan(app.resource_directory(), build_time_project_directory());
    if (!plan)
        return plan.error();
    return spawn_core(*plan);
}

} // namespace tessarine
