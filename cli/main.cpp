// brixel-cli: the scriptable client. One sub-command per call; see `brixel-cli --help`.
#include "cli/Cli.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <unistd.h>
#include <memory>
#include <optional>

namespace {

QString assetRoot()
{
    const QString named = qEnvironmentVariable("BRIXEL_ASSETS");
    if (!named.isEmpty())
        return named;
    // Installed beside the application: <prefix>/bin/brixel-cli and <prefix>/share/brixel.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/brixel"));
}

QString documentsFolder()
{
    // The folder the desktop application keeps its document tree in.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QDir(folder).absolutePath();
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Only the summary PDF draws, and it needs no display: the offscreen platform serves.
    std::unique_ptr<QCoreApplication> app;
    if (bx::Cli::needsDrawing(arguments)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Brixel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brixel"));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    bx::CliEnvironment environment;
    environment.assetRoot = assetRoot();
    environment.appDirectory = documentsFolder();
    environment.stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
    environment.readLine = [&in]() -> std::optional<QString> {
        QString line;
        if (!in.readLineInto(&line))
            return std::nullopt;
        return line;
    };

    bx::Cli cli(environment, out, err);
    int code = bx::cliexit::Failed;
    auto running = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<int> task = cli.run(arguments);
            code = co_await task;
        } catch (const std::exception& e) {
            err << "brixel-cli: " << e.what() << Qt::endl;
            code = bx::cliexit::Failed;
        }
        QCoreApplication::exit(code);
    };
    std::optional<QCoro::Task<>> task; // held until the loop ends
    QTimer::singleShot(0, app.get(), [&] { task.emplace(running()); });
    app->exec();
    out.flush();
    err.flush();
    return code;
}
