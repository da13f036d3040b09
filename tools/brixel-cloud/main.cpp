/*
 * Connects the standard streams and the command line, without the program name, to runCloudAdmin
 * and returns its status.
 */
#include "CloudAdmin.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brixel-cloud"));
    QTextStream in(stdin), out(stdout), err(stderr);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return bx::runCloudAdmin(arguments, in, out, err);
}
