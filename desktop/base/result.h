#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace tessarine {

// What went wrong: a readable description and, for system calls, the errno.
struct Error {
    std::string message;
    int code = 0; // errno, or 0 when the failure did not come from the system

    // "No such file or directory (os error 2)", the form users see for system failures.
    static Error from_errno(int err)
    {
        return Error { std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")", err };
    }
    static Error from_syscall(const char* call, int err)
    {
        Error e = from_errno(err);
        e.message = std::string(call) + ": " + e.message;
        return e;
    }
    static Error text(std::string message) { return Error { std::move(message), 0 }; }
};

// A value or an Error. GCC 12 offers no std::expected in C++20 mode.
template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    const T& value() const& { return std::get<0>(m_value); }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }

    const Error& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }
    static Result success() { return {}; }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace tessarine

// Passes a failed Result up unchanged, its text and its code, from a function
// that returns a Result itself; goes on otherwise. The value, if any, is dropped.
#define TESSARINE_TRY(expression)                              \
    do {                                                       \
        if (auto tessarine_try_result = (expression); !tessarine_try_result) \
            return tessarine_try_result.error();               \
    } while (false)

// Declares `name` holding the value of a Result, or passes its failure up as
// TESSARINE_TRY does.
#define TESSARINE_TRY_VALUE(name, expression)   \
    auto name##_result = (expression);          \
    if (!name##_result)                         \
        return name##_result.error();           \
    auto name = std::move(name##_result).value()
