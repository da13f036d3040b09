#pragma once

#include "screens/workspace/ActionContext.h"
#include "store/records/BXCase.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionUser.h"

#include <vector>

namespace bx {

/// The four items of the version menu, for a draft of an open case. Each completes when its
/// store work is done; the menu starts them without waiting and the panels follow the store.
class VersionMenuActions
{
public:
    /// File picker for several files titled "selectVersions" and the version's author; the
    /// chosen files become documents of the draft.
    static QCoro::Task<> addDocuments(ActionContext context, BXVersion version, QString caseId, QString appDirectory);
    /// The note editor with the current note; an answer is stored as the version's note.
    static QCoro::Task<> attachNote(ActionContext context, BXVersion version);
    /// Asks for an address and makes its user a recipient of the draft: a known user or one
    /// found by address; a removed recipient is restored, an existing one left alone; an
    /// unknown address leads, once confirmed, to a guest account.
    /// `versionUsers` are the recipient records the workspace holds (any versions).
    static QCoro::Task<> addRecipient(ActionContext context, BXVersion version, QString caseId,
                                      std::vector<BXUser> knownUsers, std::vector<BXVersionUser> versionUsers);
    /// Without a confirmation: the whole case while it has never had a sent version (this
    /// draft is all it holds), otherwise the version. `caseId` is the version's case (its own
    /// caseId where it has one); whether it has had a sent version is read from its stored
    /// record now, never from a copy that may be stale or of another case. A case that cannot
    /// be read deletes nothing and shows "errorOperation".
    static QCoro::Task<> deleteVersion(ActionContext context, QString caseId, BXVersion version, QString appDirectory);
    /// Asks the back end to remind every recipient who has not read the sent version; tells the
    /// author how many were mailed ("reminderSent"), or why none was: "reminderTooSoon" (each
    /// was reminded within a day), "reminderNobody" (everyone has read it), else "errorOperation".
    static QCoro::Task<> remind(ActionContext context, BXVersion version);
};

} // namespace bx
