// Time from process start to the main window first shown, measured from outside: each
// iteration starts this program again as a child that runs exactly what the brixel executable
// runs, and reports when its window is first exposed. Target: at most 0.5 s median.
//
// The child uses the offscreen platform unless QT_QPA_PLATFORM says otherwise, a fresh local
// cloud in a temporary folder, and ends itself once the window is shown.
#include "BenchSmoke.h"
#include "app/Application.h"
#include "app/Main.h"
#include "app/platform/ServiceRegistry.h"
#include "host/HostServices.h"
#include "host/MainWindow.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* ChildFlag = "--startup-child";

/// Reports the first exposure of any window on standard output, then ends the process.
class FirstExposure : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Expose) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                m_seen = true;
                std::fputs("shown\n", stdout);
                std::fflush(stdout);
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            }
        }
        return false;
    }

private:
    bool m_seen = false;
};

int runChild(int argc, char** argv)
{
    bx::Application application(argc, argv);
    bx::host::configureApplication();
    FirstExposure probe;
    application.installEventFilter(&probe);

    bx::ServiceRegistry services;
    bx::host::MainWindow window;
    bx::host::registerServices(services, window, bx::host::findAssetRoot());
    if (!bx::main(services))
        return 1;
    return application.exec();
}

void BM_StartupToFirstWindow(benchmark::State& state)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BRIXEL_SETTINGS"), dir.filePath(QStringLiteral("none.ini")));
    env.insert(QStringLiteral("BRIXEL_CLOUD_DIR"), dir.filePath(QStringLiteral("cloud")));
    env.insert(QStringLiteral("BRIXEL_CRASH_LOG"), dir.filePath(QStringLiteral("crash.jsonl")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));

    for (auto _ : state) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer elapsed;
        elapsed.start();
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(ChildFlag)});
        bool shown = false;
        while (!shown && child.waitForReadyRead(30'000))
            shown = child.readAll().contains("shown");
        const double seconds = elapsed.nsecsElapsed() / 1e9;
        child.waitForFinished(30'000);
        if (!shown) {
            state.SkipWithError("the child never showed its window");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartupToFirstWindow)
    ->Name("app/startup_to_first_window")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(bx::bench::sized(9, 1))
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], ChildFlag) == 0)
            return runChild(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
