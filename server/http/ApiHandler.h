#pragma once

#include "server/http/AccessRules.h"
#include "server/http/HttpMessage.h"
#include "server/http/ObjectTransfers.h"

#include <QCoroTask>

namespace bx {

class ServerBackend;

/// The operations of the protocol (store/cloud/server/WireProtocol.h) on a server back end:
/// each request names its caller by session token, is held to the access rules, and is
/// answered with a CBOR map. Signed-out callers reach only sign-in, account creation, the
/// password-reset mail and the resumption of a session. The back end outlives the handler.
class ApiHandler
{
public:
    explicit ApiHandler(ServerBackend& backend);

    QCoro::Task<HttpResponse> handle(HttpRequest request);

    /// The HTTP status of a refusal with this code.
    static int statusOf(const QString& code);
    [[nodiscard]] ObjectTransfers& transfers() { return m_transfers; }
    [[nodiscard]] AccessRules& rules() { return m_rules; }

private:
    QCoro::Task<Result<QCborMap>> dispatch(QString path, QString token, Account caller, QCborMap body);

    ServerBackend& m_backend;
    AccessRules m_rules;
    ObjectTransfers& m_transfers;
};

} // namespace bx
