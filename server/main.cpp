// brixel-server: `serve` runs the HTTPS and WebSocket server; the other commands (init) are
// those of ServerCommand.
#include "ServerCommand.h"
#include "server/http/ServeCommand.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brixel-server"));
    QTextStream out(stdout), err(stderr);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    if (arguments.value(0) == QLatin1String("serve"))
        return bx::runServe(arguments.mid(1));
    return bx::runServerCommand(arguments, out, err);
}
