#pragma once

#include "screens/workspace/LivePanel.h"
#include "store/records/BXCase.h"

#include <QCoroTask>
#include <QPoint>
#include <QString>

class QMenu;

namespace bx {

/// The case menu of the case panel and its seven actions: reply (a new draft), unlock, rename,
/// export a summary, transfer the ownership, archive or reopen, delete.
///
/// Items by object name, top to bottom: "newReply", "unlock", "rename", "export", "transfer",
/// "status", "delete" (with dividers between the groups). Every item is shown; those the user
/// may not use on this case are disabled.
class CaseMenu
{
public:
    static constexpr char32_t ReplyIcon = 0xF14D;      // regular
    static constexpr char32_t UnlockIcon = 0xF13E;     // solid
    static constexpr char32_t RenameIcon = 0xF044;     // regular
    static constexpr char32_t ExportIcon = 0xF1C6;     // regular
    static constexpr char32_t TransferIcon = 0xF074;   // solid
    static constexpr char32_t ArchiveIcon = 0xF187;    // solid
    static constexpr char32_t ReopenIcon = 0xF49E;     // solid
    static constexpr char32_t DeleteIcon = 0xF2ED;     // regular

    /// Opens the menu for `theCase` at `globalPos` over `panel` without waiting; the chosen
    /// action runs on its own and redraws the workspace when it has finished. The menu
    /// deletes itself when it closes. Returns the open menu.
    static QMenu* open(PanelContext context, QWidget* panel, const BXCase& theCase, QPoint globalPos);

    /// Runs the action of the item `item` on `theCase`; completes when its dialogs are closed
    /// and the operations it waits for are done. Ends early, touching nothing, when `panel`
    /// is deleted meanwhile (the workspace went away).
    static QCoro::Task<> run(PanelContext context, QWidget* panel, BXCase theCase, QString item);
};

} // namespace bx
