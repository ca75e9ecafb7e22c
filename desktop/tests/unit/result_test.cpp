#include "base/result.h"
#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace tessarine {
namespace {

Result<UniqueFd> open_read_only(const char* path)
{
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return Error::from_syscall("open", errno);
    return fd;
}

// Both helpers in one chain, as the callers use them: the value of the first
// step goes on, a failure of either comes back as it was made.
Result<int> descriptor_after(const char* path, bool then_fail)
{
    TESSARINE_TRY_VALUE(fd, open_read_only(path));
    TESSARINE_TRY(then_fail ? Result<void>(Error { "later step", EAGAIN }) : Result<void>::success());
    return fd.release();
}

TEST(ResultPropagation, passes_a_failure_up_with_its_text_and_code_and_a_value_on)
{
    Result<int> missing = descriptor_after("/nonexistent/file", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().message, Error::from_syscall("open", ENOENT).message);

    Result<int> later = descriptor_after("/dev/null", true);
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().code, EAGAIN);
    EXPECT_EQ(later.error().message, "later step");

    Result<int> opened = descriptor_after("/dev/null", false);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    UniqueFd kept(opened.value()); // the move-only value reached the end open
    EXPECT_EQ(::fcntl(kept.get(), F_GETFD), FD_CLOEXEC);
}

} // namespace
} // namespace tessarine
