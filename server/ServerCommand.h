#pragma once

#include <QStringList>
#include <QTextStream>

namespace bx {

/// The commands of brixel-server, apart from main() so that tests run them in-process.
/// The database comes from --database URL, else from BRIXEL_DATABASE_URL. Returns the exit
/// status: 0 done, 1 failed, 2 a wrong command line. Nothing it prints holds the database
/// address, which may carry a password.
int runServerCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace bx
