/*
 * Carries out the commands on a version as coroutines that ask the user where needed and then
 * write through context.db or context.documents. Parameters are taken by value, so they stay valid
 * when a coroutine resumes after its caller has moved on. An empty pick or a cancelled dialog ends
 * the action with nothing stored. Dialogs open over context.owner, so context.alive() is tested
 * before each of them, again after a wait where one lies between. No action returns a result: the
 * awaiting caller learns only that it has ended.
 */
#include "VersionMenuActions.h"

#include "app/MyApp.h"
#include "app/Theme.h"
#include "app/platform/FilePicker.h"
#include "documents/DocumentServices.h"
#include "screens/workspace/SharedDialogs.h"
#include "store/DBServices.h"

#include <QFileInfo>

#include <algorithm>

namespace bx {

QCoro::Task<> VersionMenuActions::addDocuments(ActionContext context, BXVersion version, QString caseId,
                                               QString appDirectory)
{
    if (!context.alive())
        co_return;
    const QString title = context.tr(u"selectVersions") + QLatin1Char(' ') + version.name;
    QCoro::Task<QList<PickedFile>> picking = context.app.platform().filePicker().pickFiles(title, true);
    const QList<PickedFile> picked = co_await picking;
    if (picked.isEmpty())
        co_return;
    // A file gone since it was picked would leave a document without content: it is left out
    // and the user is told. (One that goes during the copy is reported by the intake.)
    std::vector<DocumentServices::InputFile> files;
    files.reserve(picked.size());
    bool missing = false;
    // isFile is also false for a directory. With three files picked and one gone, two entries are
    // collected, the message appears once and those two are still added.
    for (const PickedFile& file : picked) {
        if (QFileInfo(file.path).isFile())
            files.push_back(DocumentServices::InputFile{file.name, file.path, file.size});
        else
            missing = true;
    }
    if (missing)
        context.showMessage(u"errorOperation");
    // Reached with no files when every pick was missing; the user has been told by then.
    if (files.empty())
        co_return;
    QCoro::Task<> adding = context.documents.newFilesFromOS(std::move(files), caseId, version.versionId, appDirectory);
    co_await adding;
}

QCoro::Task<> VersionMenuActions::attachNote(ActionContext context, BXVersion version)
{
    if (!context.alive())
        co_return;
    // The present note is the starting text. Confirming an emptied field is an answer and clears
    // the note, whereas cancelling gives no answer and leaves it alone.
    QCoro::Task<std::optional<QMap<QString, QString>>> asking = inputVersionName(context.owner, version.note);
    const auto answer = co_await asking;
    if (!answer)
        co_return;
    // The key must match the one inputVersionName inserts. QMap::value returns an empty string for
    // an unknown key, which would erase the note without any error.
    version.note = answer->value(QStringLiteral("versionNote"));
    QCoro::Task<> storing = context.db.updateVersion(version);
    co_await storing;
}

// Looks for the user in knownUsers, then in the database, and offers to create a guest only when
// both fail. Each path that reaches the end has user set.
QCoro::Task<> VersionMenuActions::addRecipient(ActionContext context, BXVersion version, QString caseId,
                                               std::vector<BXUser> knownUsers, std::vector<BXVersionUser> versionUsers)
{
    if (!context.alive())
        co_return;
    QCoro::Task<std::optional<QString>> asking = inputDialog(context.owner, context.tr(u"addRecipient"),
                                                             context.tr(u"enterRecipient"), QString());
    const std::optional<QString> typed = co_await asking;
    if (!typed)
        co_return;
    const QString address = BXUser::normalizeEmail(*typed);

    std::optional<BXUser> user;
    // Searched from the back, so the last of several entries with the same address wins: with
    // matches at 1 and 4, entry 4 is taken. Both sides are normalized before comparing.
    for (auto it = knownUsers.rbegin(); it != knownUsers.rend(); ++it) {
        if (BXUser::normalizeEmail(it->email) == address) {
            user = *it;
            break;
        }
    }
    if (!user) {
        QCoro::Task<std::optional<BXUser>> finding = context.db.findUserByEmail(address);
        user = co_await finding;
    }

    if (user) {
        // Already on the list, in whatever state: nothing is added, and a removed recipient
        // comes back. The workspace's records may lag behind a recipient added a moment ago,
        // so the version's records are read afresh as well.
        QCoro::Task<std::vector<BXVersionUser>> listing = context.db.findManyVersionUsersByVersion(version.versionId);
        std::vector<BXVersionUser> current = co_await listing;
        // The fresh records stay in front, so find_if meets them first. If the fresh record is
        // Added and the caller's older one says Removed, the fresh one decides and nothing is
        // restored.
        current.insert(current.end(), versionUsers.begin(), versionUsers.end());
        const auto existing = std::find_if(current.begin(), current.end(), [&](const BXVersionUser& r) {
            return r.versionId == version.versionId && r.userId == user->userId;
        });
        if (existing != current.end()) {
            // Only a removed record is written to; one in any other state is left as it is.
            if (existing->status == RecipientStatus::Removed) {
                QCoro::Task<> restoring = context.db.undeleteVersionUser(*existing);
                co_await restoring;
            }
            co_return;
        }
    } else {
        if (!context.alive())
            co_return;
        QCoro::Task<std::optional<bool>> confirming = confirmationDialog(context.owner, context.tr(u"addGuest"));
        const std::optional<bool> confirmed = co_await confirming;
        // Comparing with true treats a dismissed dialog, which gives nullopt, like a cancelled
        // one. The owner may also have gone while the question was open.
        if (confirmed != true || !context.alive())
            co_return;
        // The callback can be unset, so it is tested before the call.
        if (!context.createGuest) {
            context.showMessage(u"guestCreatedMsgfailed");
            co_return;
        }
        QCoro::Task<bool> creating = context.createGuest(address);
        const bool created = co_await creating;
        if (!created)
            co_return;
        // createGuest reports only success or failure, so the new record is looked up to get the
        // userId needed below.
        QCoro::Task<std::optional<BXUser>> findingAgain = context.db.findUserByEmail(address);
        user = co_await findingAgain;
        if (!user)
            co_return;
    }

    // Remembering the user needs a living context and a set callback; storing the recipient below
    // goes ahead without either.
    if (context.alive() && context.rememberUser)
        context.rememberUser(*user);
    QCoro::Task<> adding =
        context.db.newVersionUser(user->userId, caseId, version.versionId, false, RecipientStatus::Added, true);
    co_await adding;
}

QCoro::Task<> VersionMenuActions::deleteVersion(ActionContext context, QString caseId, BXVersion version,
                                                QString appDirectory)
{
    QCoro::Task<Result<BXCase>> reading = context.db.findRecord<BXCase>(DBServices::Cases, caseId);
    const Result<BXCase> theCase = co_await reading;
    // The failed read is tested first, before theCase is dereferenced below. A version with an
    // empty caseId is accepted; one that names a different case is refused before anything is
    // deleted.
    if (!theCase || (!version.caseId.isEmpty() && version.caseId != caseId)) {
        context.showError(u"errorOperation");
        co_return;
    }
    // The case record just read decides the scope: a lastVersion of "-" deletes the whole case,
    // any other value only this version.
    if (theCase->lastVersion == QLatin1String("-")) {
        QCoro::Task<> deleting = context.db.deleteCase(caseId, appDirectory);
        co_await deleting;
    } else {
        QCoro::Task<> deleting = context.db.deleteVersion(caseId, version, appDirectory);
        co_await deleting;
    }
}

QCoro::Task<> VersionMenuActions::remind(ActionContext context, BXVersion version)
{
    QCoro::Task<Result<int>> reminding = context.db.remindRecipients(version.versionId);
    const Result<int> mailed = co_await reminding;
    // The reminders have been requested by now; without a living context only the report to the
    // user is dropped.
    if (!context.alive())
        co_return;
    if (!mailed) {
        const QString code = mailed.error().code;
        // Two known codes get their own message, and every other failure falls through to the
        // general one.
        context.showError(code == QLatin1String("reminder-too-soon")   ? u"reminderTooSoon"
                          : code == QLatin1String("nothing-to-remind") ? u"reminderNobody"
                                                                       : u"errorOperation");
        co_return;
    }
    // The result is the number put in place of {0}, so a result of 3 appears as "3".
    const QString message = context.tr(u"reminderSent").replace(QStringLiteral("{0}"), QString::number(*mailed));
    QCoro::Task<> telling = infoDialog(context.owner, context.tr(u"success"), message, Theme::successIcon());
    co_await telling;
}

} // namespace bx
