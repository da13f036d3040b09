#include "FormChecks.h"

#include <QRegularExpression>

namespace bx::formchecks {

std::optional<QString> required(const QString& value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("This field cannot be empty.");
    return std::nullopt;
}

std::optional<QString> validEmail(const QString& value)
{
    static const QRegularExpression address(QStringLiteral(
        R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$)"));
    const QString candidate = value.trimmed();
    if (!address.match(candidate).hasMatch() || candidate.startsWith(u'.') || candidate.contains(QStringLiteral("..")))
        return QStringLiteral("This field requires a valid email address.");
    return std::nullopt;
}

std::optional<QString> minLength(const QString& value, int n)
{
    if (value.size() < n)
        return QStringLiteral("Value must have a length greater than or equal to %1.").arg(n);
    return std::nullopt;
}

std::optional<QString> maxLength30(const QString& value)
{
    if (value.size() > 30)
        return QStringLiteral("Value must have a length less than or equal to 30.");
    return std::nullopt;
}

std::optional<QString> confirmation(const QString& value, const QString& password)
{
    if (value != password)
        return QStringLiteral("Passwords do not match");
    return std::nullopt;
}

} // namespace bx::formchecks
