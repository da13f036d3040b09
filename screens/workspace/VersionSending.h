#pragma once

#include "screens/workspace/ActionContext.h"
#include "store/records/BXCase.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"

#include <vector>

namespace bx {

/// Sending a draft from its send icon in the version panel.
class VersionSending
{
public:
    struct Outcome
    {
        bool sent = false;
        /// The case and the version as the send left them (participants added, no longer a
        /// draft when sent).
        BXCase theCase;
        BXVersion version;
    };

    /// Lists the version's records afresh, refuses a version that brings nothing new with the
    /// "identicalVersion" message, and otherwise sends it. The version's busy flag is set
    /// from the start to the end, whatever happens. A failed send shows nothing: the store
    /// service has reported it and the version stays a draft.
    ///
    /// `caseId` is the case the version belongs to (its own caseId where it has one). The
    /// send writes that case's participants, so its record is read from the store at the
    /// start rather than taken from a copy that may be stale or of another case; a case that
    /// cannot be read sends nothing and shows "errorOperation".
    static QCoro::Task<Outcome> send(ActionContext context, QString caseId, BXVersion version, QString appDirectory);
};

} // namespace bx
