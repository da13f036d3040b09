#pragma once

#include <QString>

namespace bx {

/// The operating system's locale.
class SystemLocale
{
public:
    virtual ~SystemLocale() = default;
    /// Such as "de_AT", "pt_BR" or "en".
    [[nodiscard]] virtual QString name() const = 0;
};

} // namespace bx
