// The start-up sequence and the application frame, driven through bx::main on scripted
// services and a real main window under the offscreen platform.
#include "app/MyApp.h"
#include "screens/accounts/LoginScreen.h"
#include "app/platform/DeploymentCloudCore.h"
#include "documents/DocumentServices.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CloudBackend.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace bx;
using bx::test::ScriptedPlatform;

using Displays = QList<bx::Display>;
// Lets a list of displays be a column of test data, which is passed on as a QVariant.
Q_DECLARE_METATYPE(Displays)

namespace {

// Returns null after a failed start and logs the reason. QVERIFY cannot be used in here, as it
// leaves the function with a plain return, so each caller has to check the pointer itself.
MyApp* startOrFail(ScriptedPlatform& platform)
{
    auto started = platform.start();
    if (!started) {
        qWarning("start-up failed: %s", qPrintable(started.error().text()));
        return nullptr;
    }
    return *started;
}

/// The text of a key as the staged table of a language holds it.
QString stagedText(const QString& language, const QString& key)
{
    // Reads the table straight from disk and not through the application, so that the expected
    // text does not depend on the code under test. An unreadable file or a missing key gives an
    // empty text.
    QFile file(bx::test::stagedAssetRoot() + QStringLiteral("/assets/language/") + language + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(key).toString();
}

} // namespace

class StartUpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void sizesTheWindowToTheSmallestDisplay_data()
    {
        QTest::addColumn<Displays>("displays");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        // The window takes 90 % of the display and its minimum is 80 %: 800 x 700 gives 720 x 630
        // and 640 x 560. In the next row the smallest width, 800, and the smallest height, 700,
        // are taken separately and lead to the same result.
        QTest::newRow("one display") << Displays{{QSizeF(800, 700)}} << QSize(720, 630) << QSize(640, 560);
        // The width bound comes from the second display, the height bound from the first.
        QTest::newRow("two displays") << Displays{{QSizeF(900, 700)}, {QSizeF(800, 750)}} << QSize(720, 630)
                                      << QSize(640, 560);
        // With no display to measure, the window keeps the frame the host created it with
        // (its minimum is then what the content needs).
        QTest::newRow("no display") << Displays{} << QSize(480, 360) << QSize();
    }
    void sizesTheWindowToTheSmallestDisplay()
    {
        QFETCH(Displays, displays);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        ScriptedPlatform platform;
        // The displays have to be in place before the start, since the window is sized during it.
        platform.screens.list = displays;
        QVERIFY(startOrFail(platform));

        QMainWindow& window = platform.window();
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.size(), size);
        // A default QSize is invalid, which is how the row without displays says that it expects
        // no particular minimum.
        if (minimum.isValid())
            QCOMPARE(window.minimumSize(), minimum);
        // QWIDGETSIZE_MAX is Qt's value for "no upper limit": the start-up must not leave the
        // window with a fixed size.
        QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(window.windowTitle(), QStringLiteral("Brixel"));
        QCOMPARE(window.windowOpacity(), 1.0);
        if (!displays.isEmpty()) {
            // The centre is that of the real screen the window is on, not of the scripted
            // displays, which only supply sizes. The tolerance is the sum of both offsets: 3
            // across and 5 down still passes, 4 and 5 does not.
            const QPoint centre = window.screen()->availableGeometry().center();
            // The frame the desktop draws around the window may shift it by its margins.
            QVERIFY2((window.frameGeometry().center() - centre).manhattanLength() <= 8,
                     qPrintable(QStringLiteral("window at %1,%2 %3x%4, screen centre %5,%6")
                                    .arg(window.x()).arg(window.y()).arg(window.width()).arg(window.height())
                                    .arg(centre.x()).arg(centre.y())));
        }
    }

    void choosesTheStartLanguage_data()
    {
        QTest::addColumn<QString>("remembered"); // empty: nothing remembered
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("system de_AT") << QString() << "de_AT" << "de";
        QTest::newRow("system pt_BR falls back to English") << QString() << "pt_BR" << "en";
        QTest::newRow("remembered fr wins over German") << "fr" << "de_DE" << "fr";
        QTest::newRow("system ko_KR") << QString() << "ko_KR" << "ko";
        // A remembered value may carry a country, and it is reduced to its language like a system
        // locale is.
        QTest::newRow("remembered zh_CN") << "zh_CN" << "en_US" << "zh";
        QTest::newRow("C locale") << QString() << "C" << "en";
    }
    void choosesTheStartLanguage()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        ScriptedPlatform platform;
        // With nothing remembered the key is left out altogether, so the start sees an absent
        // preference and not an empty one.
        if (!remembered.isEmpty())
            platform.preferences.values.insert(QStringLiteral("locale"), remembered);
        platform.systemLocale.locale = system;
        MyApp* app = startOrFail(platform);
        QVERIFY(app);

        QCOMPARE(app->language(), expected);
        QCOMPARE(app->translate(u"cancel"), stagedText(expected, QStringLiteral("cancel")));
        // Rules out that the comparison above held only because both sides were empty.
        QVERIFY(!app->translate(u"cancel").isEmpty());
        QVERIFY(app->errorText().isEmpty());
        // Reading the remembered language at start writes nothing back.
        QCOMPARE(platform.preferences.values.value(QStringLiteral("locale")), remembered);
    }

    void showsAMissingKeyAsTheKeyItself()
    {
        ScriptedPlatform platform;
        platform.systemLocale.locale = QStringLiteral("de_DE");
        // Replaces the German table with one that holds a single key. The table itself is valid,
        // so the start succeeds and only the other lookups come back as their keys.
        platform.assets.put(QStringLiteral("assets/language/de.json"), R"({"confirm": "Bestätigen"})");
        MyApp* app = startOrFail(platform);
        QVERIFY(app);

        QCOMPARE(app->translate(u"confirm"), QStringLiteral("Bestätigen"));
        QCOMPARE(app->translate(u"cancel"), QStringLiteral("cancel"));
        QCOMPARE(app->translate(u"no.such.key"), QStringLiteral("no.such.key"));
    }

    void switchesLanguageAndRemembersIt()
    {
        ScriptedPlatform platform;
        MyApp* app = startOrFail(platform);
        QVERIFY(app);
        QCOMPARE(app->language(), QStringLiteral("en"));
        // Created after the start, so it counts only the changes that the calls to setLanguage()
        // below cause.
        QSignalSpy changed(app, &MyApp::languageChanged);

        QVERIFY(app->setLanguage(QStringLiteral("fr")).ok());
        QCOMPARE(app->language(), QStringLiteral("fr"));
        QCOMPARE(app->translate(u"cancel"), stagedText(QStringLiteral("fr"), QStringLiteral("cancel")));
        QCOMPARE(platform.preferences.values.value(QStringLiteral("locale")), QStringLiteral("fr"));
        QCOMPARE(changed.count(), 1);

        // The same language again changes nothing, not even the remembered value.
        platform.preferences.values.insert(QStringLiteral("locale"), QStringLiteral("untouched"));
        // The marker "untouched" makes a write visible: storing fr once more would overwrite it,
        // while comparing with fr could not tell the difference.
        QVERIFY(app->setLanguage(QStringLiteral("fr")).ok());
        QCOMPARE(platform.preferences.values.value(QStringLiteral("locale")), QStringLiteral("untouched"));
        QCOMPARE(changed.count(), 1);

        // A table that cannot be read shows the error view and is not remembered.
        platform.assets.put(QStringLiteral("assets/language/es.json"), "{");
        QVERIFY(!app->setLanguage(QStringLiteral("es")).ok());
        QVERIFY(app->errorText().contains(QStringLiteral("es.json")));
        QCOMPARE(platform.preferences.values.value(QStringLiteral("locale")), QStringLiteral("untouched"));
        // The failed switch leaves the previous language in force, so a table has to be read
        // completely before it takes the place of the current one.
        QCOMPARE(app->language(), QStringLiteral("fr"));
    }

    void showsTheErrorViewForATableThatCannotBeRead_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: the table is missing
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("malformed JSON") << QByteArray(R"({"cancel": "Abbrechen",)");
        QTest::newRow("not an object") << QByteArray(R"(["cancel"])");
        // Well-formed JSON with a number as the value. One such entry makes the whole table
        // unreadable; it is not skipped.
        QTest::newRow("value not a text") << QByteArray(R"({"cancel": 3})");
    }
    void showsTheErrorViewForATableThatCannotBeRead()
    {
        QFETCH(QByteArray, content);
        ScriptedPlatform platform;
        platform.systemLocale.locale = QStringLiteral("de_AT");
        // Tests for null and not for empty, because a null array stands for "no file", while an
        // empty one would be a file without content.
        if (content.isNull())
            platform.assets.remove(QStringLiteral("assets/language/de.json"));
        else
            platform.assets.put(QStringLiteral("assets/language/de.json"), content);
        MyApp* app = startOrFail(platform);
        // A bad table does not make the start fail. The application comes up, names the file in
        // its error view, and has no current screen.
        QVERIFY(app);

        QVERIFY2(app->errorText().contains(QStringLiteral("de.json")), qPrintable(app->errorText()));
        QVERIFY(!app->currentScreen());
        QTRY_VERIFY(platform.window().isVisible());
    }

    void startsWhenTheCloudCannotBeOpened()
    {
        ScriptedPlatform platform(nullptr);
        MyApp* app = startOrFail(platform);
        QVERIFY(app);
        // Opening the cloud was attempted, and the start went on to the login screen regardless of
        // the outcome.
        QVERIFY(platform.cloudCore.initialized);
        QTRY_VERIFY(platform.window().isVisible());
        QVERIFY(qobject_cast<LoginScreen*>(app->currentScreen()));
        // Its operations fail instead of the start-up.
        auto signedIn = bx::test::await(app->platform().auth().signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret")));
        QVERIFY(!signedIn.ok());
    }

    void deploymentCoreLeavesAWorkingAppWhenTheCloudCannotBeOpened_data()
    {
        QTest::addColumn<bool>("settingsReadable");
        QTest::newRow("cloud folder cannot be created") << true;
        QTest::newRow("settings cannot be read") << false;
    }
    void deploymentCoreLeavesAWorkingAppWhenTheCloudCannotBeOpened()
    {
        QFETCH(bool, settingsReadable);
        QTemporaryDir dir;
        // An ordinary file sits where the cloud folder's parent would have to be, so creating the
        // folder fails for any user, whatever their permissions.
        QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The function captures the local variables by reference, so the folder and the blocker
        // are declared before the core and outlive it.
        DeploymentCloudCore core([&]() -> Result<DeploymentSettings> {
            if (!settingsReadable)
                return Error(QStringLiteral("unknown cloud back end \"nimbus\""), QStringLiteral("settings"));
            DeploymentSettings settings;
            settings.cloudFolder = blocker.fileName() + QStringLiteral("/cloud");
            settings.crashLogFile = dir.filePath(QStringLiteral("crash.jsonl"));
            return settings;
        });

        QVERIFY(!core.initializeApp().ok());
        CloudApp& app = core.app();
        // After a failed opening app() still returns an object, the shared default one. Callers
        // need no null check and get an error from the single operation instead.
        QCOMPARE(&app, &defaultCloudApp());
        auto signedIn = bx::test::await(app.auth().signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret")));
        QVERIFY(!signedIn.ok());
        QVERIFY(core.encryptionKey().isEmpty());
    }

    void deploymentCoreHandsOnTheLargestDocument()
    {
        QTemporaryDir dir;
        DeploymentCloudCore core([&]() -> Result<DeploymentSettings> {
            DeploymentSettings settings;
            settings.cloudFolder = dir.filePath(QStringLiteral("cloud"));
            settings.crashLogFile = dir.filePath(QStringLiteral("crash.jsonl"));
            settings.maxDocumentSize = 4096;
            return settings;
        });
        // Before initializeApp() the core answers with the default limit; the value from the
        // supplied settings appears only afterwards. Code that needs the configured limit has to
        // ask after that call.
        QCOMPARE(core.settings().maxDocumentSize, DeploymentSettings::DefaultMaxDocumentSize);
        QVERIFY(core.initializeApp().ok());
        // The cast gives both sides the same type, which QCOMPARE requires.
        QCOMPARE(core.settings().maxDocumentSize, qint64(4096));
    }

    void documentServiceReadsTheConversionSettingsFromTheHostAssets()
    {
        ScriptedPlatform platform;
        MyApp* app = startOrFail(platform);
        QVERIFY(app);
        const PdfConversion& conversion = app->documents().pdfConversion();
        // Checks that a function has been set before it is called in the next step.
        QVERIFY(conversion.readSettingsAsset);
        const Result<QByteArray> asset = conversion.readSettingsAsset();
        QVERIFY(asset);
        QVERIFY(asset->contains("cloudconvert_api_key"));
    }

    void trayPressBringsTheWindowBack()
    {
        ScriptedPlatform platform;
        QVERIFY(startOrFail(platform));
        QMainWindow& window = platform.window();
        QTRY_VERIFY(window.isVisible());
        // The start has to register the listener by itself; without it press() would have nobody
        // to notify.
        QVERIFY(platform.tray.listener);

        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        platform.tray.press();
        // Checked without waiting, so the window must be restored by the time press() returns.
        // Activation is up to the window system and may come later, hence the QTRY below.
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        QTRY_VERIFY(window.isActiveWindow());

        // Behind another window: the press brings it to the front with the focus.
        QWidget other;
        other.setGeometry(10, 10, 200, 100);
        other.show();
        other.activateWindow();
        // Waits until the other window really has the focus. Otherwise the main window might still
        // be active and the last check would pass without the press having done anything.
        QTRY_VERIFY(other.isActiveWindow());
        platform.tray.press();
        QTRY_VERIFY(window.isActiveWindow());
    }

    void closingTheFrameUnregistersTheTrayListener()
    {
        ScriptedPlatform platform;
        MyApp* app = startOrFail(platform);
        QVERIFY(app);
        // Compares addresses, to be sure that the listener removed below is the one this
        // application registered.
        QCOMPARE(platform.tray.listener, &app->trayListener());
        // The tray lives on after the frame. Its destructor has to clear the registration, or a
        // later press would call into a deleted object.
        delete app;
        QVERIFY(!platform.tray.listener);
    }
};

// Defines main() with its own application object, so this class runs as a separate program.
QTEST_MAIN(StartUpTest)
#include "StartUpTest.moc"
