/*
 * Builds the popup menu of a case and carries out the chosen item. open() decides from ownership
 * and the case's open and locked flags which items are enabled, and each item starts run()
 * detached with its own name. run() picks the branch by that name, asks for confirmation or input
 * where needed, calls the store and finally redraws the workspace. Both work on copies of the
 * case, while the shared WorkspaceState belongs to the workspace, so run() checks the panel after
 * a wait before using it.
 */
#include "CaseMenu.h"

#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/Theme.h"
#include "screens/workspace/SharedDialogs.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"

#include <QMenu>
#include <QPointer>

namespace bx {

namespace {

/// Starts a store operation whose outcome the menu does not wait for; the store service logs
/// its failures.
void startUnwaited(QCoro::Task<> task, const QString& where)
{
    startDetached(std::move(task), where);
}

/// A failed operation the menu waited for: logged by the store service's convention, then
/// the error dialog over the workspace, waited for (nothing when the workspace has gone).
QCoro::Task<> tellFailure(PanelContext context, QPointer<QWidget> panel, QString prefix, BXCase theCase, Status status)
{
    // Logged before the panel check, so the failure is recorded even when no workspace is left to
    // show a dialog over.
    context.db.reportFailure({DBServices::ContextEntry::key(QStringLiteral("caseId"), theCase.caseId)}, prefix,
                             status.error());
    if (!panel)
        co_return;
    QCoro::Task<> telling = infoDialog(panel, context.app.translate(u"errorOperation"), context.app.translate(u"errorOperation"),
                                       Theme::failureIcon());
    co_await telling;
}

} // namespace

QMenu* CaseMenu::open(PanelContext context, QWidget* panel, const BXCase& theCase, QPoint globalPos)
{
    const WorkspaceState& state = context.state;
    MyApp& app = context.app;
    // Evaluated once while the menu is built, like the case's flags; an open menu does not follow
    // later changes.
    const bool owner = state.ownsCase(theCase);

    auto* menu = new QMenu(panel);
    menu->setObjectName(QStringLiteral("caseMenu"));
    // The item string serves as both the object name and the key run() compares against. A new
    // item needs a matching branch there, since an unknown name falls through to the final redraw.
    const auto add = [&](const char* item, QStringView key, char32_t icon, IconStyle style, bool enabled) {
        QAction* action = menu->addAction(cachedIcon(icon, style, Theme::BrandPurple, 16), app.translate(key));
        action->setObjectName(QLatin1String(item));
        action->setEnabled(enabled);
        QPointer<QWidget> guard(panel);
        // The case is captured by value because the caller's reference may be gone by the time an
        // item is chosen.
        QObject::connect(action, &QAction::triggered, panel, [context, guard, theCase, name = QString::fromLatin1(item)] {
            if (guard)
                startDetached(run(context, guard, theCase, name), QStringLiteral("CaseMenu::") + name);
        });
    };
    // For the owner of an open, locked case, reply is disabled while unlock, rename and transfer
    // are enabled. Once the case is closed and unlocked, those four are disabled, and export,
    // reopen and delete remain.
    add("newReply", u"replyAll", ReplyIcon, IconStyle::Regular, !theCase.locked && theCase.open);
    menu->addSeparator();
    add("unlock", u"unlock", UnlockIcon, IconStyle::Solid, owner && theCase.locked);
    add("rename", u"rename", RenameIcon, IconStyle::Regular, owner && theCase.open);
    menu->addSeparator();
    add("export", u"exportSummary", ExportIcon, IconStyle::Regular, true);
    add("transfer", u"transferOwnership", TransferIcon, IconStyle::Solid, owner && theCase.open);
    menu->addSeparator();
    if (theCase.open)
        add("status", u"archive", ArchiveIcon, IconStyle::Solid, owner);
    else
        add("status", u"reopenCase", ReopenIcon, IconStyle::Solid, owner);
    add("delete", u"delete", DeleteIcon, IconStyle::Regular, owner);

    // Deletion is deferred to the event loop, so the triggered signal of the chosen action, which
    // comes after the menu starts hiding, is still delivered.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(globalPos);
    return menu;
}

QCoro::Task<> CaseMenu::run(PanelContext context, QWidget* panelWidget, BXCase theCase, QString item)
{
    // Taken before the first wait, because the raw pointer cannot tell whether the widget has been
    // deleted since.
    QPointer<QWidget> panel(panelWidget);
    MyApp& app = context.app;
    DBServices& db = context.db;
    // The state belongs to the workspace: touched only while the panel (and so the workspace) lives.
    WorkspaceState& state = context.state;
    // Copied up front, so later steps can use the user and the directory without reading the state
    // after a wait.
    const BXUser user = state.currentUser;
    const QString appDirectory = state.appDirectory;

    if (item == QLatin1String("newReply")) {
        QCoro::Task<bool> drafting = db.newVersion(user.userId, user.displayName(), theCase);
        const bool drafted = co_await drafting;
        // A false result is reported to the user as the case being locked.
        if (!drafted && panel) {
            QCoro::Task<> telling = infoDialog(panel, app.translate(u"errorOperation"), app.translate(u"caseLocked"),
                                               Theme::failureIcon());
            co_await telling;
        }
    } else if (item == QLatin1String("unlock")) {
        QCoro::Task<std::optional<bool>> asking = confirmationDialog(panel, app.translate(u"unlockConfirm"));
        const std::optional<bool> confirmed = co_await asking;
        // The answer is an optional: a dialog closed without an answer (nullopt) and an explicit
        // no both compare unequal to true, so neither unlocks.
        if (panel && confirmed == true) {
            QCoro::Task<Status> unlocking = db.unlockCase(theCase.caseId);
            const Status unlocked = co_await unlocking;
            if (!unlocked) {
                QCoro::Task<> telling =
                    tellFailure(context, panel, QStringLiteral("unlockCase failed with Error: "), theCase, unlocked);
                co_await telling;
            }
        }
    } else if (item == QLatin1String("rename")) {
        QCoro::Task<std::optional<QString>> asking = inputDialog(panel, app.translate(u"renameCase"), app.translate(u"theName"),
                                                                 theCase.name);
        const std::optional<QString> name = co_await asking;
        if (panel && name) {
            // Changes this coroutine's own copy; the workspace's case is not touched here.
            theCase.name = *name;
            startUnwaited(db.renameCase(theCase.caseId, theCase.name), QStringLiteral("renameCase"));
        }
    } else if (item == QLatin1String("export")) {
        // The summary screen is opened on top of the workspace and returns to it.
        if (state.openSummary) {
            QCoro::Task<> exporting = state.openSummary(theCase, user.userId, appDirectory);
            co_await exporting;
        }
    } else if (item == QLatin1String("transfer")) {
        QCoro::Task<std::optional<bool>> asking = confirmationDialog(panel, app.translate(u"transferConfirm"));
        const std::optional<bool> confirmed = co_await asking;
        // Cancelling a transfer returns straight away and so skips the redraw at the end, as do
        // the later early returns in this branch.
        if (!panel || confirmed != true)
            co_return;
        QCoro::Task<std::optional<QString>> naming = inputDialog(panel, app.translate(u"transferOwnership"),
                                                                 app.translate(u"enterNewOwner"), QString());
        const std::optional<QString> answer = co_await naming;
        if (!panel || !answer)
            co_return;
        QCoro::Task<std::optional<BXUser>> finding = db.findUserByEmail(answer->trimmed().toLower());
        const std::optional<BXUser> newOwner = co_await finding;
        if (!panel)
            co_return;
        if (!newOwner) {
            QCoro::Task<> telling = infoDialog(panel, app.translate(u"errorOperation"), app.translate(u"userDoesNotExist"),
                                               Theme::failureIcon());
            co_await telling;
        } else if (newOwner->userId != user.userId) {
            // Entering one's own address gets here with equal ids, so no transfer and no message
            // follow.
            QCoro::Task<Status> moving = db.changeOwnership(theCase, *newOwner);
            const Status moved = co_await moving;
            if (!moved) {
                QCoro::Task<> telling =
                    tellFailure(context, panel, QStringLiteral("changeOwnership failed with Error: "), theCase, moved);
                co_await telling;
            }
        }
    } else if (item == QLatin1String("status")) {
        // The flag is flipped on the local copy and then stored, so one item serves both
        // directions: an open case is saved as closed, a closed one as open.
        theCase.open = !theCase.open;
        startUnwaited(db.setCaseOpen(theCase.caseId, theCase.open), QStringLiteral("setCaseOpen"));
        state.clearSelection();
    } else if (item == QLatin1String("delete")) {
        QCoro::Task<std::optional<bool>> asking = confirmationDialog(panel, app.translate(u"deleteCaseConfirm"));
        const std::optional<bool> confirmed = co_await asking;
        if (panel && confirmed == true) {
            // Not awaited: the selection is cleared and the workspace redrawn without waiting for
            // the deletion to finish.
            startUnwaited(db.deleteCase(theCase.caseId, appDirectory), QStringLiteral("deleteCase"));
            state.clearSelection();
        }
    }
    if (panel)
        state.redraw();
}

} // namespace bx
