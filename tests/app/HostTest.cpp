// The native host: the services it registers, the frame it keeps and the end of the process.
#include "app/Main.h"
#include "app/platform/ServiceRegistry.h"
#include "host/HostServices.h"
#include "host/MainWindow.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "tests/support/ScriptedPlatform.h"

using namespace bx;

class HostTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The host opens the deployment's cloud; here a fresh one in a temporary folder.
        qputenv("BRIXEL_SETTINGS", m_dir.filePath(QStringLiteral("none.ini")).toLocal8Bit());
        qputenv("BRIXEL_CLOUD_DIR", m_dir.filePath(QStringLiteral("cloud")).toLocal8Bit());
        qputenv("BRIXEL_CRASH_LOG", m_dir.filePath(QStringLiteral("crash.jsonl")).toLocal8Bit());
        host::configureApplication();
    }

    void registersTheTwelveRolesFirstInOrder()
    {
        ServiceRegistry services;
        host::MainWindow window;
        host::registerServices(services, window, bx::test::stagedAssetRoot());
        const QStringList twelve = {service::CloudStore, service::Authentication, service::BackendCore, service::CrashReporting,
                                    service::FileStorage, service::OpenFile, service::StandardFolders, service::Screens,
                                    service::Preferences, service::PdfViewer, service::Tray, service::Window};
        QCOMPARE(services.names().mid(0, 12), twelve);
        QVERIFY(Platform::resolve(services).ok());
    }

    void keepsItsFrameUntilTheApplicationSizesIt()
    {
        ServiceRegistry services;
        host::MainWindow window;
        host::registerServices(services, window, bx::test::stagedAssetRoot());
        auto started = bx::main(services);
        QVERIFY(started.ok());
        // The content is in, the sizing has not run yet.
        QCOMPARE(window.centralWidget(), static_cast<QWidget*>(*started));
        QCOMPARE(window.geometry(), host::MainWindow::initialFrame());
        QVERIFY(!window.isVisible());

        QTRY_VERIFY(window.isVisible());
        QVERIFY(window.geometry() != host::MainWindow::initialFrame());
    }

    // Runs the application's event loop, so it goes last.
    void closingTheLastWindowEndsTheApplication()
    {
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        ServiceRegistry services;
        host::MainWindow window;
        host::registerServices(services, window, bx::test::stagedAssetRoot());
        QVERIFY(bx::main(services).ok());
        QTRY_VERIFY(window.isVisible());

        // The loop ends by itself once the window is closed; the guard only stops a hang.
        QTimer::singleShot(0, &window, &QWidget::close);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
        guard.start(20'000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_MAIN(HostTest)
#include "HostTest.moc"
