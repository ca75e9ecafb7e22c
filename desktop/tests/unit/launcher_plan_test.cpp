/*
 * Checks what choose_launch_plan decides by laying out real files, directories and links in a
 * temporary directory for each table row, then comparing the plan, or its error text, with the
 * expected strings. Rows write "{R}" for the temporary path, which is known only at run time, and
 * expand fills it in just before the comparison. No process is started here. A second test checks
 * that the project directory fixed at build time really points at the sources.
 */
#include "launcher/core_service/launch_plan.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

// A dangling link is a directory entry that leads nowhere. The rows expect it to count as missing,
// while a directory in the place of a file counts as present.
enum class Kind { File, Directory, DanglingLink };

struct Entry {
    const char* path; // relative to the resource directory
    Kind kind;
};

struct PlanCase {
    const char* name;
    bool has_resource_directory;
    // With "/" the plan is given a directory ending in a slash, and the expected paths still hold
    // a single slash after "{R}".
    const char* resource_suffix; // appended to the temporary directory's path
    const char* project_directory; // null: built without the development layout
    std::vector<Entry> entries;
    // "{R}" stands for the resource directory without the suffix.
    const char* program;
    // Not compared when error is set, and neither is program; such rows leave both empty.
    const char* script;
    const char* error = nullptr; // the plan fails with this text instead
};

std::string expand(std::string text, const std::string& resources)
{
    // The search resumes behind the inserted path, so that path is never expanded itself. With
    // resources "/tmp/x", "{R}/a {R}/b" is replaced at 0, searched again from 6, and ends as
    // "/tmp/x/a /tmp/x/b".
    for (auto at = text.find("{R}"); at != std::string::npos; at = text.find("{R}", at + resources.size()))
        text.replace(at, 3, resources);
    return text;
}

void create(const std::string& root, const Entry& entry)
{
    std::string path = root + "/" + entry.path;
    // Both entries used below lie one level down, in bin/ and runtime/. A parent that is already
    // there is no error.
    fs::create_directories(fs::path(path).parent_path());
    switch (entry.kind) {
    case Kind::File:
        test::write_file(path, "// not run\n");
        break;
    case Kind::Directory:
        fs::create_directory(path);
        break;
    case Kind::DanglingLink:
        // No row creates anything under nowhere/, so the link's target is missing.
        fs::create_symlink(root + "/nowhere/" + fs::path(path).filename().string(), path);
        break;
    }
}

constexpr const char* k_script = "bin/tessarine.cjs";
constexpr const char* k_runtime = "runtime/node";
// Nothing needs to exist here: the rows expect the development script without creating it, so the
// plan must hand it on unchecked.
constexpr const char* k_project = "/build/host/desktop";
// Plans are compared as text, so the ".." has to stay; a normalised path would fail.
constexpr const char* k_development_script = "/build/host/desktop/../dist/bin/tessarine.cjs";

TEST(LaunchPlan, picks_program_and_script_from_what_exists)
{
    // A packaged runtime counts only together with a packaged script: alone, it gives way to node
    // and the development script.
    const std::vector<PlanCase> cases = {
        { "no resource directory", false, "", k_project, {}, "node", k_development_script },
        { "empty resource directory", true, "", k_project, {}, "node", k_development_script },
        { "script only", true, "", k_project, { { k_script, Kind::File } }, "node", "{R}/bin/tessarine.cjs" },
        { "script and runtime", true, "", k_project, { { k_script, Kind::File }, { k_runtime, Kind::File } },
            "{R}/runtime/node", "{R}/bin/tessarine.cjs" },
        { "runtime only is not used", true, "", k_project, { { k_runtime, Kind::File } }, "node", k_development_script },
        { "directory in place of the script", true, "", k_project, { { k_script, Kind::Directory } }, "node",
            "{R}/bin/tessarine.cjs" },
        { "directory in place of the runtime", true, "", k_project,
            { { k_script, Kind::File }, { k_runtime, Kind::Directory } }, "{R}/runtime/node", "{R}/bin/tessarine.cjs" },
        { "dangling link as the script", true, "", k_project,
            { { k_script, Kind::DanglingLink }, { k_runtime, Kind::File } }, "node", k_development_script },
        { "dangling link as the runtime", true, "", k_project,
            { { k_script, Kind::File }, { k_runtime, Kind::DanglingLink } }, "node", "{R}/bin/tessarine.cjs" },
        { "resource directory ending in a slash", true, "/", k_project,
            { { k_script, Kind::File }, { k_runtime, Kind::File } }, "{R}/runtime/node", "{R}/bin/tessarine.cjs" },
        { "project directory ending in a slash", false, "", "/build/host/desktop/", {}, "node",
            "/build/host/desktop/../dist/bin/tessarine.cjs" },
        // Without the development layout a missing packaged script is the
        // start failure, with the runtime that would have run it.
        { "no development layout, script and runtime", true, "", nullptr,
            { { k_script, Kind::File }, { k_runtime, Kind::File } }, "{R}/runtime/node", "{R}/bin/tessarine.cjs" },
        { "no development layout, script only", true, "", nullptr, { { k_script, Kind::File } }, "node",
            "{R}/bin/tessarine.cjs" },
        { "no development layout, runtime only", true, "", nullptr, { { k_runtime, Kind::File } }, "", "",
            "could not start {R}/runtime/node {R}/bin/tessarine.cjs: No such file or directory (os error 2)" },
        { "no development layout, nothing packaged", true, "", nullptr, {}, "", "",
            "could not start node {R}/bin/tessarine.cjs: No such file or directory (os error 2)" },
        { "no development layout, dangling link as the script", true, "", nullptr,
            { { k_script, Kind::DanglingLink } }, "", "",
            "could not start node {R}/bin/tessarine.cjs: No such file or directory (os error 2)" },
        { "no development layout, no resource directory", false, "", nullptr, {}, "", "",
            "could not start node tessarine.cjs: No such file or directory (os error 2)" },
    };

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh directory for each row keeps one row's files from deciding the next row's plan.
        test::TemporaryDirectory resources;
        for (const auto& entry : row.entries)
            create(resources.path(), entry);
        // This error's text appears in no expected message. With no project directory either, the
        // row expects the bare name tessarine.cjs in the failure.
        Result<std::string> resource_directory = row.has_resource_directory
            ? Result<std::string>(resources.path() + row.resource_suffix)
            : Result<std::string>(Error::text("no application bundle"));

        // Null has to be tested before the conversion, because a string_view cannot be made from a
        // null pointer.
        std::optional<std::string_view> project_directory;
        if (row.project_directory)
            project_directory = row.project_directory;

        Result<LaunchPlan> plan = choose_launch_plan(resource_directory, project_directory);

        if (row.error) {
            // The plan is dereferenced only if this assertion fails, which is just when there is
            // one.
            ASSERT_FALSE(plan.ok()) << plan->program << " " << plan->script;
            EXPECT_EQ(plan.error().message, expand(row.error, resources.path()));
            continue;
        }
        // A failed ASSERT returns from the whole test, so the lines below never touch a missing
        // plan, and later rows are not run.
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        EXPECT_EQ(plan->program, expand(row.program, resources.path()));
        EXPECT_EQ(plan->script, expand(row.script, resources.path()));
    }
}

// The development layout runs <project>/../dist/bin/tessarine.cjs, which
// service/build.sh writes beside service/. A directory that is not desktop/
// of a checkout (the build directory, the checkout's root) fails here.
TEST(LaunchPlan, project_directory_holds_the_shell_sources_beside_the_service)
{
    // Without a value the next line would dereference an empty optional.
    ASSERT_TRUE(build_time_project_directory().has_value());
    const fs::path project(*build_time_project_directory());
    EXPECT_TRUE(project.is_absolute()) << project;
    EXPECT_TRUE(fs::is_regular_file(project / "launcher/core_service/launch_plan.cpp")) << project;
    EXPECT_TRUE(fs::is_regular_file(project / ".." / "service/build.sh")) << project;
}

} // namespace
} // namespace tessarine
