#pragma once

#include <QString>

namespace bx {

/// A signed-in (or just created) account as the authentication service hands it out.
struct Account
{
    QString uid;
    QString email;

    [[nodiscard]] bool isValid() const { return !uid.isEmpty(); }
    bool operator==(const Account&) const = default;
};

} // namespace bx
