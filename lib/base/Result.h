#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace bx {

/// An error as the store and document layers report it: a readable message, an optional
/// machine code (such as "wrong-password") and a trace of where it arose.
struct Error
{
    QString message;
    QString code;
    QString trace;

    Error() = default;
    explicit Error(QString msg, QString errorCode = {}, QString where = {})
        : message(std::move(msg)), code(std::move(errorCode)), trace(std::move(where))
    {
    }

    /// "message" or "[code] message", as shown in logs.
    [[nodiscard]] QString text() const
    {
        return code.isEmpty() ? message : QStringLiteral("[%1] %2").arg(code, message);
    }
    [[nodiscard]] QString stackTrace() const { return trace.isEmpty() ? QStringLiteral("<no trace>") : trace; }

    /// Adds one frame of context to the trace ("at <where>").
    Error& at(const QString& where)
    {
        trace += (trace.isEmpty() ? QString() : QStringLiteral("\n")) + QStringLiteral("at ") + where;
        return *this;
    }
};

/// A value or an error. GCC 12 has no std::expected; this is the small subset we use.
template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() & { return std::get<0>(m_data); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_data); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_data)); }
    [[nodiscard]] const Error& error() const { return std::get<1>(m_data); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> m_data;
};

/// Result of an operation that yields nothing but success.
template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    [[nodiscard]] bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

} // namespace bx
