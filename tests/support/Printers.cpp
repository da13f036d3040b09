#include "Printers.h"

#include <ostream>

QT_BEGIN_NAMESPACE
void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

void PrintTo(const QByteArray& value, std::ostream* os)
{
    *os << "QByteArray(" << value.size() << " bytes: " << value.left(64).toHex().toStdString()
        << (value.size() > 64 ? "...)" : ")");
}

void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[';
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    *os << ']';
}
QT_END_NAMESPACE

namespace bx {
void PrintTo(const Value& value, std::ostream* os)
{
    *os << Value::typeName(value.type()).toStdString() << ' ' << value.debugText().toStdString();
}

void PrintTo(const Timestamp& value, std::ostream* os)
{
    *os << value.toUtcIsoText().toStdString() << " (" << value.micros() << " us)";
}

void PrintTo(const Error& value, std::ostream* os)
{
    *os << "Error(" << value.text().toStdString() << ")";
}
} // namespace bx
