#pragma once

#include <QList>
#include <QSizeF>

namespace bx {

/// One display, as far as window sizing cares.
struct Display
{
    /// The area that menu bar, dock or panels leave free, in logical units.
    QSizeF visibleSize;
};

/// The displays attached to the machine.
class ScreenService
{
public:
    virtual ~ScreenService() = default;
    [[nodiscard]] virtual QList<Display> displays() const = 0;
};

} // namespace bx
