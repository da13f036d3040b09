/*
 * Sends one draft version as a coroutine and hands back an outcome that tells whether it went out.
 * It reads the case record first, then the version's documents and recipients, and passes all of
 * them to sendVersion only when they bring something new. Each step that stops the send returns
 * the same outcome object with sent still false. The order matters, because the lists are moved
 * into the send and cannot be examined after it.
 */
#include "VersionSending.h"

#include "app/MyApp.h"
#include "documents/DocumentServices.h"
#include "store/DBServices.h"

#include <algorithm>

namespace bx {

QCoro::Task<VersionSending::Outcome> VersionSending::send(ActionContext context, QString caseId, BXVersion version,
                                                          QString appDirectory)
{
    Outcome outcome{false, BXCase{}, version};
    // A local of the coroutine frame: it lives across every co_await and ends on whichever
    // co_return is taken.
    BusyFlag busy(context, &ActionContext::setUpLoadingState, version.versionId);
    DBServices& db = context.db;

    QCoro::Task<Result<BXCase>> readingCase = db.findRecord<BXCase>(DBServices::Cases, caseId);
    Result<BXCase> theCase = co_await readingCase;
    // A version without a caseId passes; one that names case B while caseId is A is refused.
    if (!theCase || (!version.caseId.isEmpty() && version.caseId != caseId)) {
        const Error error = theCase ? Error(QStringLiteral("the version belongs to another case"))
                                    : Error(theCase.error());
        db.reportFailure({DBServices::ContextEntry::key(QStringLiteral("caseId"), caseId),
                          DBServices::ContextEntry::key(QStringLiteral("VersionId"), version.versionId)},
                         QStringLiteral("sendVersion failed with Error: "), error);
        context.showError(u"errorOperation");
        co_return outcome;
    }
    outcome.theCase = std::move(*theCase);
    // A record stored without its id takes the one it was looked up by.
    if (outcome.theCase.caseId.isEmpty())
        outcome.theCase.caseId = caseId;

    QCoro::Task<std::vector<BXVersionDocument>> listingDocuments = db.findManyVersionDocuments(version.versionId);
    std::vector<BXVersionDocument> documents = co_await listingDocuments;
    QCoro::Task<std::vector<BXVersionUser>> listingRecipients = db.findManyVersionUsersByVersion(version.versionId);
    std::vector<BXVersionUser> recipients = co_await listingRecipients;

    if (DocumentServices::bringsNothingNew(documents, recipients)) {
        context.showError(u"identicalVersion");
        co_return outcome;
    }

    // The key is read now: the frame may be gone by the time the send has finished.
    if (!context.alive())
        co_return outcome;
    const QByteArray key = context.app.encryptionKey();
    QCoro::Task<Result<bool>> sending =
        context.documents.sendVersion(outcome.theCase, outcome.version, std::move(recipients), std::move(documents),
                                      appDirectory, key);
    Result<bool> sent = co_await sending;
    // An error is reported here, while a plain false goes on below and leaves the version a draft.
    if (!sent) {
        // Removing the recipients that were added and taken out again failed before anything
        // was sent: reported like every other failure of the send, and the draft stays.
        db.reportFailure({DBServices::ContextEntry::key(QStringLiteral("Version name"), version.name),
                          DBServices::ContextEntry::key(QStringLiteral("VersionId"), version.versionId)},
                         QStringLiteral("sendVersion failed with Error: "), sent.error());
        co_return outcome;
    }
    outcome.sent = *sent;
    if (outcome.sent)
        outcome.version.draft = false;
    co_return outcome;
}

} // namespace bx
