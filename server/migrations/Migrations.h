#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace bx {

/// One step of the server's schema: constant statements without parameters, applied together
/// in one transaction.
struct Migration
{
    int number = 0;
    QString name;
    std::vector<QByteArray> statements;
};

/// The server's schema as its migrations, numbered from 1 without gaps, oldest first. A
/// migration that has been released never changes; a change of the schema is a new migration
/// at the end.
const std::vector<Migration>& schemaMigrations();

} // namespace bx
