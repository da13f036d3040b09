/*
 * Takes the locale name from QLocale::system(), asked afresh on each call.
 */
#pragma once

#include "app/platform/SystemLocale.h"

#include <QLocale>

namespace bx {

class QtSystemLocale : public SystemLocale
{
public:
    [[nodiscard]] QString name() const override { return QLocale::system().name(); }
};

} // namespace bx
