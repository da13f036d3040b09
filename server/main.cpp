#include "ServerCommand.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brixel-server"));
    QTextStream out(stdout), err(stderr);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    return bx::runServerCommand(arguments, out, err);
}
