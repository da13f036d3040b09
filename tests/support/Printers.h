#pragma once

// GoogleTest printers for Qt types and our own, so that a failed comparison shows values.
#include "store/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <iosfwd>

QT_BEGIN_NAMESPACE
void PrintTo(const QString& value, std::ostream* os);
void PrintTo(const QByteArray& value, std::ostream* os);
void PrintTo(const QStringList& value, std::ostream* os);
QT_END_NAMESPACE

namespace bx {
void PrintTo(const Value& value, std::ostream* os);
void PrintTo(const Timestamp& value, std::ostream* os);
void PrintTo(const Error& value, std::ostream* os);
} // namespace bx
