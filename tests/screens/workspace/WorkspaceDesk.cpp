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
    platform.reset();
}

QWidget* WorkspaceDesk::owner() const
{
    return app ? app->currentScreen() : nullptr;
}

ActionContext WorkspaceDesk::context()
{
    ActionContext c{*app, db, documents, owner()};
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

BXUser WorkspaceDesk::addUser(const QString& id, const QString& firstName, const QString& lastName, const QString& email)
{
    BXUser u;
    u.userId = id;
    u.created = Timestamp::fromMicros(1709640000000000);
    u.lastLogin = u.created;
    u.firstName = firstName;
    u.lastName = lastName;
    u.country = QStringLiteral("Germany");
    u.email = email.isEmpty() ? id + QStringLiteral("@example.com") : email;
    u.company = QStringLiteral("Acme ") + lastName;
    u.telephone = QStringLiteral("+49 30 1234");
    u.language = QStringLiteral("en");
    (void)await(temp.cloud().store().set(DBServices::Users, id, u.toJson()));
    return u;
}

BXCase WorkspaceDesk::addCase(const QString& id, const QStringList& participants, const QString& lastVersion, bool locked)
{
    BXCase c;
    c.caseId = id;
    c.lastVersion = lastVersion;
    c.name = QStringLiteral("Contract review");
    c.keywords = c.name.split(QLatin1Char(' '));
    c.created = Timestamp::fromMicros(1709640000000000);
    c.updated = c.created;
    c.open = true;
    c.locked = locked;
    c.lockOwner = QStringLiteral("-");
    c.participants = participants;
    (void)await(temp.cloud().store().set(DBServices::Cases, id, c.toJson()));
    return c;
}

BXVersion WorkspaceDesk::addVersion(const QString& id, const QString& caseId, const QString& author,
                                    const QStringList& participants, bool draft, qint64 publishedMicros,
                                    const QString& note)
{
    BXVersion v;
    v.versionId = id;
    v.caseId = caseId;
    v.published = Timestamp::fromMicros(publishedMicros);
    v.name = author;
    v.note = note;
    v.keywords = author.split(QLatin1Char(' '));
    v.draft = draft;
    v.participants = participants;
    (void)await(temp.cloud().store().set(DBServices::Versions, id, v.toJson()));
    return v;
}

BXVersionDocument WorkspaceDesk::addDocument(const QString& id, const QString& caseId, const QString& versionId,
                                             const QString& name, const QString& extension, qint64 status,
                                             const QString& origin, const QString& reference, qint64 size)
{
    BXVersionDocument d;
    d.versionDocumentId = id;
    d.caseId = caseId;
    d.versionId = versionId;
    d.name = name;
    d.extension = extension;
    d.reference = reference;
    d.created = Timestamp::fromMicros(1709647629120000);
    d.lastUpdated = Timestamp::fromMicros(1709650000000000);
    d.size = size;
    d.origin = origin.isEmpty() ? id : origin;
    d.status = status;
    d.orgStatus = status == DocumentStatus::Removed ? DocumentStatus::Added
                  : status == DocumentStatus::Updated ? DocumentStatus::Unchanged
                                                      : status;
    (void)await(temp.cloud().store().set(DBServices::VersionDocuments, id, d.toJson()));
    return d;
}

BXVersionUser WorkspaceDesk::addRecipient(const QString& id, const QString& caseId, const QString& versionId,
                                          const QString& userId, bool sender, bool read, qint64 status,
                                          std::optional<qint64> orgStatus, qint64 receivedMicros)
{
    BXVersionUser r;
    r.id = id;
    r.userId = userId;
    r.caseId = caseId;
    r.versionId = versionId;
    r.sender = sender;
    r.received = Timestamp::fromMicros(receivedMicros);
    r.read = read;
    r.status = status;
    r.orgStatus = orgStatus.value_or(status == RecipientStatus::Removed ? RecipientStatus::Added : status);
    (void)await(temp.cloud().store().set(DBServices::VersionUsers, id, r.toJson()));
    return r;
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
    return path ? *path : QString();
}

QString WorkspaceDesk::writeLocalCopy(const BXVersionDocument& document, const QByteArray& bytes)
{
    const QString path = localCopy(document);
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(bytes);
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
        found = platform->window().findChild<QDialog*>(QLatin1String(name));
        return found && found->isVisible();
    });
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
        line->clear();
        QTest::keyClicks(line, text);
    } else if (auto* note = dialog->findChild<QPlainTextEdit*>(QStringLiteral("field"))) {
        note->setPlainText(text);
    }
    press(dialog, "confirm");
}

} // namespace bx::test
