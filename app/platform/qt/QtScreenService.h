#pragma once

#include "app/platform/ScreenService.h"

#include <QGuiApplication>
#include <QScreen>

namespace bx {

/// Qt's screens; the visible size is the available geometry in device-independent pixels.
class QtScreenService : public ScreenService
{
public:
    [[nodiscard]] QList<Display> displays() const override
    {
        QList<Display> result;
        for (const QScreen* screen : QGuiApplication::screens())
            result.append(Display{QSizeF(screen->availableGeometry().size())});
        return result;
    }
};

} // namespace bx
