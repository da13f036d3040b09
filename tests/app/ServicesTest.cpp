// The desktop service layer, the crash-report hooks and the translation tables.
#include "app/Application.h"
#include "app/ColorScheme.h"
#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "app/TrayIcon.h"
#include "app/platform/ServiceRegistry.h"
#include "app/platform/qt/QtMessageService.h"
#include "app/platform/qt/QtWindowService.h"
#include "lib/base/FolderAssets.h"
#include "lib/base/Translations.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

#include <stdexcept>

using namespace bx;

namespace {

// Keeps the entries whose "type" is "error", in the order crashEntries() gives them, so the tests
// can count errors alone. An entry without a "type" reads as an empty text and is left out.
QList<QJsonObject> errorsOf(const bx::test::TempCloud& cloud)
{
    QList<QJsonObject> errors;
    for (const auto& entry : cloud.crashEntries())
        if (entry.value(QStringLiteral("type")).toString() == QLatin1String("error"))
            errors.append(entry);
    return errors;
}

/// Throws from its event handler, as a faulty widget would.
class ThrowingObject : public QObject
{
public:
    bool event(QEvent* event) override
    {
        // QEvent::User alone throws. Whatever else Qt delivers to the object takes the normal
        // QObject path, so the test decides when the exception happens.
        if (event->type() == QEvent::User)
            throw std::runtime_error("handler broke");
        return QObject::event(event);
    }
};

} // namespace

// A column of test data is stored as a QVariant, so addColumn() and QFETCH need this type to be
// known to the meta-type system. The macro has to stand at global scope, ahead of the first use as
// a column.
Q_DECLARE_METATYPE(QtMsgType)

class ServiceRegistryTest : public QObject
{
    Q_OBJECT
private slots:
    void findsServicesByNameAndInterface()
    {
        ServiceRegistry registry;
        auto& assets = registry.add<AssetService>(service::Assets, std::make_unique<FolderAssets>(QStringLiteral("/a")));
        registry.add<AssetService>(QStringLiteral("other"), std::make_unique<FolderAssets>(QStringLiteral("/b")));

        // Compares addresses: find() has to hand back the very object that add() returned a
        // reference to. A second service with the same interface is registered beside it, so the
        // name must decide and not the interface alone.
        QCOMPARE(registry.find<AssetService>(service::Assets), &assets);
        QVERIFY(!registry.find<AssetService>(QStringLiteral("missing")));
        // Registered under one interface, it is not found under another.
        QVERIFY(!registry.find<FolderAssets>(service::Assets));

        // A second registration under a name replaces the first and keeps the order.
        auto& replacement = registry.add<AssetService>(service::Assets, std::make_unique<FolderAssets>(QStringLiteral("/c")));
        // From here on only the new reference is used; the first one, `assets`, referred to the
        // service that has just been replaced.
        QCOMPARE(registry.find<AssetService>(service::Assets), &replacement);
        // The replaced name stays in first place. Removing the old entry and appending the new one
        // would list "other" first and fail here.
        QCOMPARE(registry.names(), (QStringList{service::Assets, QStringLiteral("other")}));
    }

    void platformNamesWhatIsMissing()
    {
        ServiceRegistry registry;
        registry.add<AssetService>(service::Assets, std::make_unique<FolderAssets>(QStringLiteral("/a")));
        // One of the required services is registered, so resolving must fail, and the single
        // message has to name both the window and the crash-reporting service. Stopping at the
        // first gap would not be enough.
        auto platform = Platform::resolve(registry);
        QVERIFY(!platform.ok());
        QVERIFY(platform.error().message.contains(service::Window));
        QVERIFY(platform.error().message.contains(service::CrashReporting));
        // The name is looked for together with a comma, that is, as an entry in the list of names.
        // The bare word elsewhere in the message does not count.
        QVERIFY(!platform.error().message.contains(service::Assets + QLatin1Char(',')));
    }
};

class AssetsTest : public QObject
{
    Q_OBJECT
private slots:
    void readsOnlyBelowItsRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("readable");
        QTest::newRow("asset") << "assets/json/version.json" << true;
        QTest::newRow("missing") << "assets/json/none.json" << false;
        QTest::newRow("parent folder") << "../secret.txt" << false;
        QTest::newRow("parent inside path") << "assets/../../secret.txt" << false;
        QTest::newRow("absolute") << "/etc/hostname" << false;
    }
    void readsOnlyBelowItsRoot()
    {
        QFETCH(QString, path);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        // The root is a subfolder of the temporary folder and secret.txt lies next to it. The two
        // parent rows therefore point at a file that exists, and a refusal comes from the limit to
        // the root and not from a missing file.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("root/assets/json")));
        for (const auto& [file, text] : {std::pair{"root/assets/json/version.json", R"({"number": "7"})"}, std::pair{"secret.txt", "s"}}) {
            // The file object ends with each pass of the loop, which closes it and flushes the
            // text to disk before FolderAssets looks for it.
            QFile f(dir.filePath(QString::fromLatin1(file)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        FolderAssets assets(dir.filePath(QStringLiteral("root")));
        // Both ways to an asset, its bytes and its path on disk, must accept and refuse the same
        // paths, so one expected value serves for both.
        QCOMPARE(assets.readBytes(path).ok(), readable);
        QCOMPARE(assets.localFile(path).has_value(), readable);
    }

    void shipsWhatTheApplicationReads_data()
    {
        QTest::addColumn<QString>("path");
        for (const char* path : {"assets/images/logo.png", "assets/images/tealTray.png", "assets/images/whiteTray.png",
                                 "assets/images/greyTray.png", "assets/json/license.json", "assets/json/version.json",
                                 "assets/json/cloudconvert.json", "assets/fonts/BRIXEL-Regular.ttf", "assets/fonts/Oxygen-bold.ttf",
                                 "assets/fonts/fa-solid-900.ttf", "assets/fonts/fa-regular-400.ttf",
                                 "assets/fonts/NotoSansCJK-Regular.ttc"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }
    void shipsWhatTheApplicationReads()
    {
        QFETCH(QString, path);
        FolderAssets assets(bx::test::stagedAssetRoot());
        auto bytes = assets.readBytes(path);
        QVERIFY2(bytes.ok() && !bytes->isEmpty(), qPrintable(path));
        // fromJson() returns a null document for text it cannot parse, and isObject() is false for
        // that as well as for an array. Broken JSON and a wrong outer shape both fail here.
        if (path.endsWith(QLatin1String(".json")))
            QVERIFY(QJsonDocument::fromJson(*bytes).isObject());
    }

    void versionNumberIsADecimalText()
    {
        FolderAssets assets(bx::test::stagedAssetRoot());
        auto text = assets.readBytes(QStringLiteral("assets/json/version.json"));
        QVERIFY(text.ok());
        bool number = false;
        // The number must be a quoted text. For {"number": "7"} toInt() succeeds; for an unquoted
        // 7 toString() gives an empty text and for "7a" the conversion fails, so the flag ends up
        // false in both cases.
        QJsonDocument::fromJson(*text).object().value(QStringLiteral("number")).toString().toInt(&number);
        QVERIFY(number);
    }
};

class TranslationTablesTest : public QObject
{
    Q_OBJECT
private slots:
    // A key the code looks up that a table lacks would show up as the bare key on screen.
    void everyTableHoldsEveryKeyTheCodeUses()
    {
        const QString source = QStringLiteral(BRIXEL_SOURCE_DIR);
        QFile keysFile(source + QStringLiteral("/assets/language/keys.txt"));
        QVERIFY(keysFile.open(QIODevice::ReadOnly));
        // A set, so a key listed twice counts once. Blank lines are skipped and each line is
        // trimmed, which also takes off a carriage return.
        QSet<QString> keys;
        for (const QByteArray& line : keysFile.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                keys.insert(QString::fromUtf8(line.trimmed()));

        // Every translation lookup in the application's code: translate(u"key") or
        // translate(QStringLiteral("key")) with a literal key.
        static const QRegularExpression call(
            QStringLiteral("\\btranslate\\(\\s*(?:u|QStringLiteral\\(\\s*)?\"([^\"\\\\]+)\"\\s*\\)?\\s*\\)"));
        // Misses are collected over all source files before the check, so one run names each key
        // together with its file.
        QStringList used;
        for (const QString& folder : {QStringLiteral("/app"), QStringLiteral("/screens")}) {
            QDirIterator it(source + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QString text = QString::fromUtf8(file.readAll());
                for (auto match = call.globalMatch(text); match.hasNext();) {
                    // The capture is the text between the quotes: translate(u"cancel") yields
                    // cancel. A call with a variable, such as translate(key), does not match, so a
                    // key that is only looked up that way is covered just when someone lists it in
                    // keys.txt.
                    const QString key = match.next().captured(1);
                    if (!keys.contains(key))
                        used.append(QStringLiteral("%1 in %2").arg(key, QFileInfo(file.fileName()).fileName()));
                }
            }
        }
        // First half of the proof: each literal key in the code is in keys.txt. The loop below
        // adds that each key in keys.txt is in each table, and together they cover the code
        // against all languages.
        QVERIFY2(used.isEmpty(), qPrintable(QStringLiteral("keys missing from keys.txt: ") + used.join(QStringLiteral(", "))));

        FolderAssets assets(bx::test::stagedAssetRoot());
        for (const QString& language : Translations::supportedLanguages()) {
            auto table = Translations::loadTable(assets, language);
            QVERIFY2(table.ok(), qPrintable(language));
            // A key counts as missing when its text is absent, empty or only white space, since
            // all three would leave nothing to read on screen.
            QStringList missing;
            for (const QString& key : keys)
                if (table->value(key).trimmed().isEmpty())
                    missing.append(key);
            QVERIFY2(missing.isEmpty(), qPrintable(language + QStringLiteral(" lacks ") + missing.join(QStringLiteral(", "))));
        }
    }

    void languageCodeOfLocaleTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        QTest::newRow("language and country") << "de_AT" << "de";
        QTest::newRow("dash") << "pt-BR" << "pt";
        QTest::newRow("encoding") << "fr_CA.UTF-8" << "fr";
        // Only the part before the first separator counts, so the script is dropped together with
        // the country: zh_Hant_TW gives zh and not zh_Hant.
        QTest::newRow("script") << "zh_Hant_TW" << "zh";
        QTest::newRow("upper case") << "EN" << "en";
        // An empty text gives an empty code. Choosing a default language is not done at this
        // level.
        QTest::newRow("empty") << "" << "";
    }
    void languageCodeOfLocaleTexts()
    {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QCOMPARE(Translations::languageCode(locale), code);
    }
};

class CrashHooksTest : public QObject
{
    Q_OBJECT
private slots:
    // In test mode QStandardPaths answers with separate test locations, so whatever is stored
    // under them does not mix with the data of the user who runs the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Framework errors are reported; the framework's warnings (an offscreen platform that
    // "does not support raise()") are not errors and stay out of the reports.
    void recordsFrameworkErrorsAsNonFatal_data()
    {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("critical") << QtCriticalMsg << true;
        QTest::newRow("warning") << QtWarningMsg << false;
    }
    void recordsFrameworkErrorsAsNonFatal()
    {
        QFETCH(QtMsgType, type);
        QFETCH(bool, recorded);
        bx::test::TempCloud cloud;
        // The text goes in as an argument to "%s", so a percent sign in it would not be taken as a
        // format.
        const auto say = [type](const char* text) {
            if (type == QtCriticalMsg)
                qCritical("%s", text);
            else
                qWarning("%s", text);
        };
        {
            // The inner block ends the life of the hooks before the second message. In the
            // critical row two errors are raised and just the first may be recorded, which shows
            // that destroying the hooks also stops the recording.
            CrashHooks hooks(cloud.cloud().crashReports());
            say("a widget was misused");
        }
        say("after the hooks are gone");
        const auto errors = errorsOf(cloud);
        QCOMPARE(errors.size(), recorded ? 1 : 0);
        // The warning row has an empty list, so reading errors[0] below would go out of range.
        if (!recorded)
            return;
        QVERIFY(errors[0].value(QStringLiteral("error")).toString().contains(QStringLiteral("a widget was misused")));
        QCOMPARE(errors[0].value(QStringLiteral("fatal")).toBool(), false);
    }

    void recordsAnEventHandlerExceptionAndGoesOn()
    {
        bx::test::TempCloud cloud;
        // Declared after the cloud and so destroyed before it, which keeps the crash reports given
        // to the hooks alive for as long as the hooks exist.
        CrashHooks hooks(cloud.cloud().crashReports());
        ThrowingObject target;
        QEvent event(QEvent::User);
        // sendEvent() runs the handler before it returns, so the exception has to be caught and
        // recorded within this call. If it came out here, the checks below would not be reached.
        QCoreApplication::sendEvent(&target, &event);

        const auto errors = errorsOf(cloud);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].value(QStringLiteral("error")).toString().contains(QStringLiteral("handler broke")));
        QCOMPARE(errors[0].value(QStringLiteral("fatal")).toBool(), false);
    }

    void recordsUncaughtAsynchronousErrorsAsFatalAndGoesOn()
    {
        bx::test::TempCloud cloud;
        CrashHooks hooks(cloud.cloud().crashReports());
        bool resumed = false;
        // The flag is a parameter and not a capture on purpose: a coroutine copies its parameters
        // into its own frame, while captures live in the lambda object. That object is a temporary
        // which is gone by the time the timer fires.
        startDetached([](bool* flag) -> QCoro::Task<> {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1);
            // Suspends the coroutine so that startDetached() returns first. The exception is then
            // thrown from the event loop, where no caller is left to catch it.
            co_await timer;
            *flag = true;
            // Thrown after the flag is set, so the test can wait for `resumed` and knows that the
            // coroutine got past its timer.
            throw std::runtime_error("nobody caught this");
        }(&resumed), QStringLiteral("test work"));

        QTRY_VERIFY(resumed);
        // The event loop still runs after the error.
        bool later = false;
        QTimer::singleShot(0, this, [&later] { later = true; });
        QTRY_VERIFY(later);

        const auto errors = errorsOf(cloud);
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].value(QStringLiteral("error")).toString().contains(QStringLiteral("nobody caught this")));
        // The name handed to startDetached() must turn up in the report, as it tells which piece
        // of background work failed.
        QVERIFY(errors[0].value(QStringLiteral("error")).toString().contains(QStringLiteral("test work")));
        // Unlike an exception from an event handler, this one is marked fatal, although the
        // application keeps running in both cases.
        QCOMPARE(errors[0].value(QStringLiteral("fatal")).toBool(), true);
        QVERIFY(!errors[0].value(QStringLiteral("stack")).toString().isEmpty());
    }
};

class WindowAndMessagesTest : public QObject
{
    Q_OBJECT
private slots:
    void contentKeepsTheWindowsFrame()
    {
        QMainWindow window;
        window.setGeometry(196, 240, 480, 360);
        QtWindowService service(window);
        // The content asks for at least 300 x 200, which fits into the 480 x 360 window, so there
        // is no need for the window to grow. QMainWindow owns its central widget and deletes it,
        // hence no delete here.
        auto* content = new QLabel(QStringLiteral("content"));
        content->setMinimumSize(300, 200);
        service.setContent(content);
        QCOMPARE(window.geometry(), QRect(196, 240, 480, 360));
        QCOMPARE(window.centralWidget(), content);
    }

    void leavesMaximisedAndMinimisedStatesBeforeSizing()
    {
        QMainWindow window;
        // The window is maximised before the service sees it, so the requested 400 x 300 can only
        // hold if that state is left first.
        window.showMaximized();
        QtWindowService service(window);
        WindowOptions options;
        options.size = QSizeF(400, 300);
        bool ready = false;
        service.waitUntilReadyToShow(options, [&ready] { ready = true; });
        QVERIFY(!ready); // applied later, not during the call
        QTRY_VERIFY(ready);
        QVERIFY(!(window.windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)));
        QCOMPARE(window.size(), QSize(400, 300));
    }

    // A message that arrives while another shows waits its turn and then gets a bar as high
    // as its own text needs (the first one too, before the bar was ever drawn); what it quotes
    // from others is shown as written, never as markup.
    void messagesWaitTheirTurnAndFitTheirText()
    {
        // Under the application's style sheet, as in the running application.
        qApp->setStyleSheet(Theme::styleSheet());
        // A guard and not a line at the end, because a failing QVERIFY returns from the function
        // at once. The style sheet belongs to the whole process and would otherwise carry over
        // into the tests that follow.
        const auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
        QMainWindow window;
        window.resize(420, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QtMessageService messages(window);
        // One short text, one long enough to wrap in a window 420 pixels wide, and one with tags
        // that a rich-text label would interpret.
        const QStringList texts = {
            QStringLiteral("login failed"),
            QStringLiteral("An email has been sent to you to reset your email, please look into your inbox and also into "
                           "the folder for unwanted mail before you ask for another one"),
            QStringLiteral("Export failed: <b>x</b><img src=x>"),
        };
        // All three are queued before the event loop gets to run, so the second and third arrive
        // while the first is still due to be shown.
        for (const QString& text : texts)
            messages.showMessage(text, std::chrono::milliseconds(1000));
        int lastHeight = 0;
        for (const QString& text : texts) {
            // The label is fetched anew for each message. The wait is longer than the one second a
            // message stays, and that second leaves time for the checks below while the bar is
            // still up.
            QTRY_VERIFY(messages.visibleBar() && messages.visibleBar()->text() == text);
            QLabel* bar = messages.visibleBar();
            QCOMPARE(bar->textFormat(), Qt::PlainText);
            // heightForWidth() is the height the wrapped text needs at the bar's present width. A
            // smaller bar would cut off lines.
            QVERIFY2(bar->height() >= bar->heightForWidth(bar->width()),
                     qPrintable(QStringLiteral("%1 px for a text that needs %2").arg(bar->height()).arg(bar->heightForWidth(bar->width()))));
            QVERIFY(bar->geometry().bottom() < window.height());
            // At this point lastHeight still holds the height of the short first message, so a bar
            // that kept its first size fails here.
            if (text == texts[1])
                QVERIFY(bar->height() > lastHeight); // several lines, not the first one's single line
            lastHeight = bar->height();
        }
        QTRY_VERIFY(!messages.visibleBar());
    }

    void messagesShowOneAfterAnother()
    {
        QMainWindow window;
        window.resize(800, 600);
        window.show();
        QtMessageService messages(window);
        messages.showMessage(QStringLiteral("first"), std::chrono::milliseconds(50));
        messages.showMessage(QStringLiteral("second"), std::chrono::milliseconds(50));

        QLabel* bar = messages.visibleBar();
        // Checked without waiting: the first message has to be visible as soon as showMessage()
        // returns, and the second must not have pushed it aside.
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("first"));
        QVERIFY(bar->geometry().bottom() < window.height());
        // With a window 600 high, the two limits place the bar's lower edge between 501 and 599,
        // near the bottom but inside the window.
        QVERIFY(bar->geometry().bottom() > window.height() - 100);
        // Polls the pointer taken above, so the test relies on one label being reused for both
        // messages. If each message got its own label, this pointer would dangle.
        QTRY_COMPARE(bar->text(), QStringLiteral("second"));
        QTRY_VERIFY(!messages.visibleBar());
    }
};

class ColorSchemeTest : public QObject
{
    Q_OBJECT
private slots:
    void rolesSitAtTheirTones_data()
    {
        QTest::addColumn<QColor>("seed");
        QTest::newRow("accent green") << QColor(0x03, 0xF5, 0x9D);
        QTest::newRow("brand purple") << QColor(0x56, 0x10, 0xD4);
        QTest::newRow("grey") << QColor(0x80, 0x80, 0x80);
    }
    void rolesSitAtTheirTones()
    {
        QFETCH(QColor, seed);
        const ColorScheme s = ColorScheme::fromSeed(seed);
        // Tones are compared as lightness with a tolerance of just under 1, since a colour in
        // 8-bit channels can seldom hit a tone exactly: 39.6 passes for 40, 38.9 does not.
        for (const auto& [color, tone] : {std::pair{s.primary, 40.0}, {s.primaryContainer, 90.0}, {s.onPrimaryContainer, 10.0},
                                          {s.surface, 99.0}, {s.onSurface, 10.0}, {s.outline, 50.0}, {s.error, 40.0}})
            QVERIFY2(std::abs(ColorScheme::lightness(color) - tone) < 1.0, qPrintable(color.name()));
        QCOMPARE(s.onPrimary, QColor(Qt::white));
        double seedHue = 0, seedChroma = 0, hue = 0, chroma = 0;
        ColorScheme::hueAndChroma(seed, seedHue, seedChroma);
        ColorScheme::hueAndChroma(s.primary, hue, chroma);
        // A grey has next to no chroma and therefore no meaningful hue, so the hue is compared for
        // coloured seeds only.
        if (seedChroma > 10) {
            // Hues lie on a circle, so the shorter way round counts. For 358 and 3 the plain
            // difference is 355, but 360 - 355 = 5 is the distance that is checked.
            const double turn = std::fmod(std::abs(hue - seedHue), 360.0);
            QVERIFY2(std::min(turn, 360 - turn) < 10, "the primary colour keeps the seed's hue");
        }
    }
};

/// The tray shows what the store found unread.
class TrayIconTest : public QObject
{
    Q_OBJECT
private slots:
    void showsUnreadInTealAndOtherwiseFollowsTheDesktopAppearance_data()
    {
        QTest::addColumn<bool>("hasUnread");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("icon");
        // With something unread, both desktop appearances give the same icon; the dark flag
        // matters only when all is read.
        QTest::newRow("unread, dark desktop") << true << true << "assets/images/tealTray.png";
        QTest::newRow("unread, light desktop") << true << false << "assets/images/tealTray.png";
        QTest::newRow("all read, dark desktop") << false << true << "assets/images/whiteTray.png";
        QTest::newRow("all read, light desktop") << false << false << "assets/images/greyTray.png";
    }
    void showsUnreadInTealAndOtherwiseFollowsTheDesktopAppearance()
    {
        QFETCH(bool, hasUnread);
        QFETCH(bool, dark);
        QFETCH(QString, icon);
        test::ScriptedTray tray;
        // Set before the call, because the icon is chosen while setTrayIcon() runs.
        tray.dark = dark;
        setTrayIcon(hasUnread, tray);
        // Comparing the whole list also requires that the icon is set exactly once.
        QCOMPARE(tray.icons, QStringList{icon});
    }
};

int main(int argc, char** argv)
{
    // One application object serves all test classes and has to exist before the first widget is
    // created. Each test object lives in its own block, so it is gone before the next class
    // starts.
    bx::Application app(argc, argv);
    int failed = 0;
    {
        ServiceRegistryTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        AssetsTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TranslationTablesTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        CrashHooksTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        WindowAndMessagesTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        ColorSchemeTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TrayIconTest t;
        failed += QTest::qExec(&t, argc, argv);
    }
    // The failures are summed but reported as 0 or 1. An exit status often keeps only eight bits,
    // so a sum of 256 handed on as it is would read as success.
    return failed == 0 ? 0 : 1;
}

#include "ServicesTest.moc"
