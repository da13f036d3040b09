/*
 * Starts the application on a scripted platform and gives tests the means to drive it and read
 * back its effects. A test builds an action from the context, waits for the dialog it opens,
 * answers it, then checks the busy changes, records or log lines. The context's hooks write into
 * the desk's own containers, so those gather the results of every action run on it. A failed start
 * is only logged and leaves the application pointer null; building a context requires a successful
 * start.
 */
#include "WorkspaceDesk.h"

#include "store/StorageLayout.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace bx::test {

WorkspaceDesk::WorkspaceDesk(const ScreenFactory& firstScreen)
{
    platform = std::make_unique<ScriptedPlatform>(&temp.cloud());
    platform->window().resize(1280, 800);
    auto started = platform->start(firstScreen ? firstScreen : [](MyApp&) -> QWidget* {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("deskPage"));
        return page;
    });
    if (started)
        app = *started;
    else
        qWarning("the application did not start: %s", qPrintable(started.error().text()));
    if (!QTest::qWaitForWindowExposed(&platform->window()))
        qWarning("the main window was not exposed");
}

WorkspaceDesk::~WorkspaceDesk()
{
    // Work started without waiting ends before the cloud goes.
    waitUntil([this] { return db.detachedTasksRunning() == 0; });
    // Reset by hand so the platform ends while the folders and hook containers, declared after it
    // and so destroyed before it, still exist.
    platform.reset();
}

QWidget* WorkspaceDesk::owner() const
{
    return app ? app->currentScreen() : nullptr;
}

ActionContext WorkspaceDesk::context()
{
    ActionContext c{*app, db, documents, owner()};
    // The hooks capture this desk, so the context must not outlive it. Marking "d1" busy sets its
    // flag and appends "d1:1"; uploads and downloads share that list, and only the two hashes tell
    // them apart.
    c.setUpLoadingState = [this](const QString& id, bool busy) {
        uploading[id] = busy;
        busyChanges << id + (busy ? ":1" : ":0");
    };
    c.setDownLoadingState = [this](const QString& id, bool busy) {
        downloading[id] = busy;
        busyChanges << id + (busy ? ":1" : ":0");
    };
    c.rememberUser = [this](const BXUser& user) { remembered.push_back(user); };
    return c;
}

PickedFile WorkspaceDesk::sourceFile(const QString& fileName, const QByteArray& bytes)
{
    const QString path = QDir(sources.path()).filePath(fileName);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(bytes);
    return PickedFile{fileName, path, bytes.size()};
}

QString WorkspaceDesk::localCopy(const BXVersionDocument& document) const
{
    auto path = StorageLayout::localCopy(appDirectory(), document.caseId, document.versionId,
                                         document.versionDocumentId, document.extension);
    // An empty string means the layout gave no path for these ids.
    return path ? *path : QString();
}

QString WorkspaceDesk::writeLocalCopy(const BXVersionDocument& document, const QByteArray& bytes)
{
    const QString path = localCopy(document);
    // QFile does not create missing parent folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(bytes);
    // Closing flushes the bytes before write access is taken away.
    out.close();
    run(DocumentServices::denyWriteAccessToDocument(path));
    return path;
}

QStringList WorkspaceDesk::logLines() const
{
    QStringList lines;
    for (const auto& e : temp.crashEntries())
        if (e[QStringLiteral("type")].toString() == QLatin1String("log"))
            lines << e[QStringLiteral("line")].toString();
    return lines;
}

QDialog* WorkspaceDesk::dialog(const char* name) const
{
    QDialog* found = nullptr;
    waitUntil([&] {
        // Looked up afresh on each poll, since the dialog may not exist yet when waiting begins.
        found = platform->window().findChild<QDialog*>(QLatin1String(name));
        return found && found->isVisible();
    });
    // After a timeout the dialog may exist but be hidden, which also yields null.
    return found && found->isVisible() ? found : nullptr;
}

QString WorkspaceDesk::text(QDialog* dialog, const char* child)
{
    auto* label = dialog ? dialog->findChild<QLabel*>(QLatin1String(child)) : nullptr;
    return label ? label->text() : QString();
}

void WorkspaceDesk::press(QDialog* dialog, const char* button)
{
    if (auto* b = dialog ? dialog->findChild<QPushButton*>(QLatin1String(button)) : nullptr)
        QTest::mouseClick(b, Qt::LeftButton);
}

void WorkspaceDesk::answer(QDialog* dialog, const QString& text)
{
    if (!dialog)
        return;
    if (auto* line = dialog->findChild<QLineEdit*>(QStringLiteral("field"))) {
        // Typed keys would otherwise add to any prefilled text.
        line->clear();
        QTest::keyClicks(line, text);
    } else if (auto* note = dialog->findChild<QPlainTextEdit*>(QStringLiteral("field"))) {
        note->setPlainText(text);
    }
    press(dialog, "confirm");
}

} // namespace bx::test
