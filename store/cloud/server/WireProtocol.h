#pragma once

#include "lib/base/Result.h"
#include "store/cloud/Query.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>

namespace bx::wire {

// The protocol between ServerCloud and brixel-server. Every request is a POST of one CBOR map
// to a path below /v1/ (the WebSocket /v1/live excepted); every answer is one CBOR map, with
// HTTP status 200 when the operation was done and another status with {code, message} when
// it was refused. Document values use the CBOR form of Value that the local cloud stores, so
// every type survives the trip exactly. A request of a signed-in caller carries
// "Authorization: Bearer <token>"; the token is a secret and is never logged on either side.
//
// Objects travel in chunks of at most MaxChunkBytes: an upload is started, fed chunk by chunk
// (each at the offset where the last ended) and finished; only then does the object appear
// under its path. A download asks for one chunk at a time with the tag of the first answer,
// so an object replaced midway is noticed ("object-changed") instead of being mixed.

inline constexpr int Version = 1;
inline constexpr qint64 MaxChunkBytes = 1 << 20;
/// The largest body either side accepts unless the server's settings say otherwise: a full
/// chunk with its envelope, and room for any document record.
inline constexpr qint64 DefaultMaxBodyBytes = 2 << 20;
inline constexpr const char* CborType = "application/cbor";
/// Custom WebSocket close code of a live connection whose session ended.
inline constexpr int CloseSessionEnded = 4001;

namespace path {
inline constexpr const char* SignIn = "/v1/auth/sign-in";
inline constexpr const char* CreateAccount = "/v1/auth/create-account";
inline constexpr const char* Resume = "/v1/auth/resume";
inline constexpr const char* Verified = "/v1/auth/verified";
inline constexpr const char* SendVerification = "/v1/auth/send-verification";
inline constexpr const char* SendReset = "/v1/auth/send-reset";
inline constexpr const char* ChangePassword = "/v1/auth/change-password";
inline constexpr const char* SignOut = "/v1/auth/sign-out";
inline constexpr const char* NewId = "/v1/store/new-id";
inline constexpr const char* Set = "/v1/store/set";
inline constexpr const char* Update = "/v1/store/update";
inline constexpr const char* UpdateIf = "/v1/store/update-if";
inline constexpr const char* Remove = "/v1/store/remove";
inline constexpr const char* Get = "/v1/store/get";
inline constexpr const char* Query = "/v1/store/query";
inline constexpr const char* UploadStart = "/v1/objects/upload-start";
inline constexpr const char* UploadChunk = "/v1/objects/upload-chunk";
inline constexpr const char* UploadFinish = "/v1/objects/upload-finish";
inline constexpr const char* Download = "/v1/objects/download";
inline constexpr const char* RemoveObject = "/v1/objects/remove";
inline constexpr const char* CrashAppend = "/v1/crash/append";
inline constexpr const char* Remind = "/v1/mail/remind";
inline constexpr const char* Live = "/v1/live";
} // namespace path

// Keys of the maps, one spelling for both sides.
namespace key {
inline const QString Code = QStringLiteral("code");
inline const QString Message = QStringLiteral("message");
inline const QString Email = QStringLiteral("email");
inline const QString Password = QStringLiteral("password");
inline const QString Uid = QStringLiteral("uid");
inline const QString Token = QStringLiteral("token");
inline const QString Verified = QStringLiteral("verified");
inline const QString Collection = QStringLiteral("collection");
inline const QString Id = QStringLiteral("id");
inline const QString Data = QStringLiteral("data");
inline const QString Fields = QStringLiteral("fields");
inline const QString Expected = QStringLiteral("expected");
inline const QString Written = QStringLiteral("written");
inline const QString Query = QStringLiteral("query");
inline const QString Documents = QStringLiteral("documents");
inline const QString Path = QStringLiteral("path");
inline const QString Upload = QStringLiteral("upload");
inline const QString Offset = QStringLiteral("offset");
inline const QString Size = QStringLiteral("size");
inline const QString Tag = QStringLiteral("tag");
inline const QString Bytes = QStringLiteral("bytes");
inline const QString Entries = QStringLiteral("entries");
inline const QString Kind = QStringLiteral("kind");
inline const QString Text = QStringLiteral("text");
inline const QString Trace = QStringLiteral("trace");
inline const QString Fatal = QStringLiteral("fatal");
inline const QString Op = QStringLiteral("op");
inline const QString Sequence = QStringLiteral("seq");
inline const QString Since = QStringLiteral("since");
inline const QString VersionId = QStringLiteral("versionId");
inline const QString Count = QStringLiteral("count");
} // namespace key

// Operations on the live WebSocket (key::Op).
namespace live {
inline const QString Subscribe = QStringLiteral("subscribe");     // client: {op, id, query, since?}
inline const QString Unsubscribe = QStringLiteral("unsubscribe"); // client: {op, id}
inline const QString Result = QStringLiteral("result");           // server: {op, id, documents, seq?}
inline const QString Failed = QStringLiteral("failed");           // server: {op, id, code, message}
// The subscription stays: a result follows once the server's store answers again.
inline const QString Interrupted = QStringLiteral("interrupted"); // server: {op, id, code, message}
} // namespace live

QCborValue fromDocument(const Document& document);
/// The document a CBOR map holds; an error for anything that is not a map.
Result<Document> toDocument(const QCborValue& cbor);

QCborMap fromQuery(const Query& query);
Result<Query> toQuery(const QCborValue& cbor);

QCborMap fromSnapshot(const DocumentSnapshot& snapshot);
Result<DocumentSnapshot> toSnapshot(const QCborValue& cbor);
QCborValue fromResult(const QueryResult& result);
Result<QueryResult> toResult(const QCborValue& cbor);

QCborMap fromError(const Error& error);
Error toError(const QCborValue& cbor, const QString& fallbackMessage);

/// Parses a whole body as one CBOR map; an error ("malformed") for anything else, including
/// bytes left after the map.
Result<QCborMap> parseBody(const QByteArray& body);
QByteArray encode(const QCborMap& map);

/// A text field of a request map; an error ("malformed") when it is missing or not text.
Result<QString> textField(const QCborMap& map, const QString& name);

/// A plain "/"-separated relative object path: no empty, "." or ".." segment, no backslash,
/// no control character, at most 1024 characters.
bool isPlainObjectPath(const QString& path);

} // namespace bx::wire
