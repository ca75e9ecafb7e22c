#include "shell/run.h"

#include "config/app_context.h"
#include "platform/web_shell.h"
#include "shell/core_record.h"
#include "shell/setup_hook.h"
#include "shell/single_instance/guard.h"
#include "shell/second_launch.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace tessarine {

namespace {

constexpr size_t k_context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    _exit(101);
}

void* create_context(void* out)
{
    auto* result = static_cast<std::optional<Result<AppContext>>*>(out);
    result->emplace(make_context());
    if (!result->value())
        std::fprintf(stderr, "tessarine: creating the application context failed: %s\n", result->value().error().message.c_str());
    return nullptr;
}

// The context is made on a thread of its own with an 8 MiB stack, whatever
// the default stack size of other threads is.
AppContext make_context_on_its_own_thread()
{
    std::optional<Result<AppContext>> result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, k_context_stack_size);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, create_context, &result);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fail("unable to create thread with 8MiB stack: " + Error::from_errno(error).message);
    pthread_setname_np(thread, "generated-ctx");
    pthread_join(thread, nullptr);
    if (!result || !result->ok())
        fail("the generated application context failed during its creation");
    return std::move(result->value());
}

} // namespace

void run()
{
    WebShellBuilder builder;
    // The guard only needs the identifier, which is fixed, so it does not
    // wait for the context. The user's runtime directory gives each user an
    // instance of their own that nothing in the shared /tmp can take over.
    auto paths = activation_paths(tessarine_config().identifier, std::getenv("XDG_RUNTIME_DIR"));
    builder.plugin(std::make_unique<SingleInstanceGuard>(std::move(paths), bring_main_window_back));
    (void)builder.put_state(std::make_shared<Core>());
    builder.on_setup(setup_core_service);

    AppContext context = make_context_on_its_own_thread();

    auto shell = builder.build(std::move(context));
    if (!shell)
        fail("error while building the Tessarine desktop shell: " + shell.error().message);

    shell->run([](const App& app, const RunEvent& event) {
        if (std::holds_alternative<ExitEvent>(event))
            stop_core(app);
    });
}

} // namespace tessarine
