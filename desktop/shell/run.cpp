#include "shell/run.h"

#include "base/quit_signals.h"
#include "config/app_context.h"
#include "core_service/handshake.h"
#include "platform/web_shell.h"
#include "shell/core_record.h"
#include "shell/setup_hook.h"
#include "shell/second_launch.h"
#include "shell/single_instance/serve_claim.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace tessarine {

namespace {

constexpr size_t k_context_stack_size = 8 * 1024 * 1024;

// The service the executable started, stopped when the start fails: a
// start that ends here leaves nothing running.
Core* g_started_core = nullptr;

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (g_started_core != nullptr)
        stop_core(*g_started_core);
    _exit(101);
}

// Inside the build, before the toolkit starts: serves the claim the
// executable made, and reads the output of the service it started, so a
// handshake is taken as soon as it comes and kept until the window exists.
class TakenOverStart final : public StartUpGuard {
public:
    explicit TakenOverStart(ListeningClaim claim)
        : m_claim(std::move(claim))
    {
    }

    void start_up_check(const App& app) override
    {
        if (m_claim.listening())
            serve_claim(app, m_claim.release(), bring_main_window_back);
        read_started_core_service(app);
    }

private:
    ListeningClaim m_claim;
};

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

void run(ChildProcess service, ListeningClaim claim, std::optional<std::string> start_failure, int (*front_quit_signal)())
{
    // The executable set the quit signals up and records them until the
    // event loop takes them over.
    follow_quit_signals(front_quit_signal);

    auto core = std::make_shared<Core>();
    if (service.pid > 0) {
        core->child.emplace(std::move(service));
        core->state = CoreState::Running;
    }
    g_started_core = core.get();

    WebShellBuilder builder;
    builder.plugin(std::make_unique<TakenOverStart>(std::move(claim)));
    (void)builder.put_state(core);
    (void)builder.put_state(std::make_shared<WindowsCreated>());
    builder.on_setup([failure = std::move(start_failure)](const App& app) {
        return setup_core_service(app, failure);
    });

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
