#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace bx {

/// The commands of brixel-cloud, separated from main() so that tests can run them.
/// Returns the process exit status: 0 done, 1 failed, 2 usage error. Writes results to `out`
/// and errors to `err`; passwords are read from `in`, never taken from the command line.
/// Nothing it prints holds a password, a hash, a code kept by the cloud or the package key.
int runCloudAdmin(const QStringList& arguments, QTextStream& in, QTextStream& out, QTextStream& err);

} // namespace bx
