// What an administrator sees of a running server: one JSON line per request that never holds a
// secret, /healthz following the database, and the Prometheus metrics on their own port.
#include "server/Migrator.h"
#include "server/PgConnection.h"
#include "server/http/RequestLog.h"
#include "server/http/ServeCommand.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/server/WireProtocol.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QCborMap>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

QString migratedDatabase(PgCluster& cluster)
{
    const QString database = cluster.createDatabase();
    auto db = PgConnection::open(database);
    EXPECT_TRUE(db.ok());
    if (db) {
        EXPECT_TRUE(migrateSchema(**db).ok());
    }
    return database;
}

/// Sends bytes exactly as given and reads until the server closes or goes quiet; the status.
int exchange(const QUrl& server, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(server.host(), quint16(server.port()));
    if (!socket.waitForConnected(5000))
        return 0;
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    while (socket.waitForReadyRead(3000)) {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        const qsizetype length = answer.indexOf("Content-Length: ");
        if (end > 0 && length > 0 && answer.size() >= end + 4 + answer.mid(length + 16).split('\r').value(0).toLongLong())
            break;
    }
    return answer.split(' ').value(1).toInt();
}

QByteArray post(const QString& path, const QCborMap& body, const QByteArray& extraHeaders = {})
{
    const QByteArray bytes = wire::encode(body);
    return "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/cbor\r\n" + extraHeaders
           + "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
}

QString tokenOf(const QByteArray& answer)
{
    return QCborValue::fromCbor(answer).toMap().value(wire::key::Token).toString();
}

qint64 metric(const QByteArray& metrics, const QByteArray& series)
{
    for (const QByteArray& line : metrics.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toLongLong();
    return -1;
}

} // namespace

// Secrets planted in bodies, headers, paths' query strings and a WebSocket handshake: a
// password (right, wrong and new), session tokens, a mailed verification code and a value
// shaped like a package key. None may appear in anything the process writes.
TEST(ServerOperations, RequestLogHoldsNoSecret)
{
    const QString database = migratedDatabase(sharedPgCluster());
    ServerProcess server(ServerProcess::Options{database, {}, true});
    ASSERT_TRUE(server.running());
    const QUrl url = server.url();

    const QString password = QStringLiteral("Canary-Password-3b91e7");
    const QString wrongPassword = QStringLiteral("Canary-WrongPassword-a0d4c1");
    const QString newPassword = QStringLiteral("Canary-NewPassword-55c2aa");
    const QString key = QStringLiteral("Q2FuYXJ5S2V5LTAxMjM0NTY3ODlhYmNkZWYwMTIzNDU=");
    const QString email = QStringLiteral("canary@example.org");

    auto [created, createdBody] = rawPost(url, wire::path::CreateAccount,
                                          wire::encode(QCborMap{{wire::key::Email, email}, {wire::key::Password, password}}));
    ASSERT_EQ(created, 200);
    const QString firstToken = tokenOf(createdBody);
    const QString uid = QCborValue::fromCbor(createdBody).toMap().value(wire::key::Uid).toString();
    ASSERT_FALSE(firstToken.isEmpty());

    EXPECT_EQ(exchange(url, post(wire::path::SignIn, {{wire::key::Email, email}, {wire::key::Password, wrongPassword}})), 401);
    auto [signedIn, signedInBody] =
        rawPost(url, wire::path::SignIn, wire::encode(QCborMap{{wire::key::Email, email}, {wire::key::Password, password}}));
    ASSERT_EQ(signedIn, 200);
    const QString token = tokenOf(signedInBody);

    ASSERT_EQ(rawPost(url, wire::path::SendVerification, wire::encode(QCborMap{}), token.toUtf8()).first, 200);
    QString code;
    {
        auto db = PgConnection::open(database);
        ASSERT_TRUE(db.ok());
        auto mail = (*db)->exec("SELECT body FROM mail_outbox ORDER BY id DESC LIMIT 1");
        ASSERT_TRUE(mail.ok() && !mail->empty());
        code = QRegularExpression(QStringLiteral("\\n {4}(\\S+)\\n")).match(mail->text(0, 0)).captured(1);
    }
    ASSERT_FALSE(code.isEmpty());

    const QByteArray bearer = "Authorization: Bearer " + token.toUtf8() + "\r\n";
    const QString secretQuery = QStringLiteral("?token=%1&code=%2&key=%3").arg(token, code, key);
    // Each is answered (refused or not) and logged.
    const QByteArray requests[] = {
        post(wire::path::Set,
             {{wire::key::Collection, QStringLiteral("users")}, {wire::key::Id, uid},
              {wire::key::Data, QCborMap{{QStringLiteral("encryptionKey"), key}, {QStringLiteral("code"), code}}}},
             bearer + "X-Api-Key: " + key.toUtf8() + "\r\nCookie: session=" + firstToken.toUtf8() + "\r\n"),
        post(QLatin1String(wire::path::Get) + secretQuery, {{wire::key::Collection, QStringLiteral("users")}, {wire::key::Id, uid}},
             bearer),
        post(QStringLiteral("/v1/auth/apply-code#") + code, {{QStringLiteral("code"), code}, {wire::key::Password, password}},
             bearer),
        post(wire::path::ChangePassword, {{wire::key::Password, newPassword}}, bearer),
        "POST /v1/auth/sign-in?password=" + password.toUtf8() + " HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + code.left(5).toUtf8(),
        "POST " + QByteArray(wire::path::SignIn) + " HTTP/1.1\r\nContent-Length: 99999999\r\nX-Password: " + password.toUtf8()
            + "\r\n\r\n",
        "GET /v1/live?token=" + token.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key.toUtf8() + "\r\nAuthorization: Bearer " + key.toUtf8() + "\r\n\r\n",
    };
    for (const QByteArray& request : requests)
        EXPECT_GT(exchange(url, request), 0) << request.left(60).toStdString();

    // A client on the live WebSocket with one live query, signed in with the new password.
    std::unique_ptr<ServerCloud> client = server.client();
    ASSERT_TRUE(await(client->auth().signIn(email, newPassword)).ok());
    std::unique_ptr<LiveQuery> live =
        client->store().listen(Query{QStringLiteral("users"), {}, std::nullopt}.where(Condition::equals(QStringLiteral("userId"), uid)));
    bool delivered = false;
    QObject::connect(live.get(), &LiveQuery::changed, [&delivered](const QueryResult&) { delivered = true; });
    ASSERT_TRUE(waitUntil([&delivered] { return delivered; }));

    auto [metricsStatus, metrics] = rawGet(server.metricsUrl());
    ASSERT_EQ(metricsStatus, 200);
    const qint64 refusedSignIns = metric(metrics, R"(brixel_requests_total{path="/v1/auth/sign-in",status="401"})");
    EXPECT_EQ(refusedSignIns, 2) << metrics.toStdString(); // the wrong password, the password in the query
    EXPECT_EQ(metric(metrics, R"(brixel_requests_total{path="/v1/auth/create-account",status="200"})"), 1);
    EXPECT_EQ(metric(metrics, R"(brixel_requests_total{path="other",status="404"})"), 1); // the unknown path
    EXPECT_EQ(metric(metrics, "brixel_connected_clients"), 1);
    EXPECT_EQ(metric(metrics, "brixel_live_queries"), 1);
    EXPECT_EQ(metric(metrics, "brixel_database_up"), 1);
    EXPECT_GE(metric(metrics, "brixel_mail_queue"), 1);
    const qint64 authCount = metric(metrics, R"(brixel_request_duration_seconds_count{class="auth"})");
    EXPECT_GE(authCount, 6);
    EXPECT_EQ(metric(metrics, R"(brixel_request_duration_seconds_bucket{class="auth",le="+Inf"})"), authCount);
    auto [healthStatus, health] = rawGet(server.metricsUrl().resolved(QUrl(QStringLiteral("/healthz"))));
    EXPECT_EQ(healthStatus, 200);
    EXPECT_EQ(health, "ok\n");

    live.reset();
    client.reset();
    server.stop();
    const QByteArray output = server.output();
    for (const QString& secret : {password, wrongPassword, newPassword, key, firstToken, token, code})
        EXPECT_FALSE(output.contains(secret.toUtf8())) << "a secret in the server's output:\n" << output.toStdString();

    // Every request line is one JSON object with its fields; paths keep no query string.
    int lines = 0, signInRefusals = 0, withUser = 0, switched = 0;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty() || !line.startsWith('{'))
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(entry.isEmpty()) << line.toStdString();
        ++lines;
        for (const char* field : {"time", "process", "method", "path", "status", "duration_ms", "bytes", "client"})
            EXPECT_TRUE(entry.contains(QLatin1String(field))) << field << " missing in " << line.toStdString();
        EXPECT_FALSE(entry.value(QStringLiteral("path")).toString().contains(QLatin1Char('?'))) << line.toStdString();
        EXPECT_EQ(entry.value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.1"));
        if (entry.value(QStringLiteral("path")) == QLatin1String(wire::path::SignIn) && entry.value(QStringLiteral("status")) == 401)
            ++signInRefusals;
        if (entry.value(QStringLiteral("user")) == uid)
            ++withUser;
        if (entry.value(QStringLiteral("status")) == 101)
            ++switched;
    }
    EXPECT_GE(lines, 13);
    EXPECT_EQ(signInRefusals, refusedSignIns);
    EXPECT_GE(withUser, 6); // created, signed in, mailed, set, get, changed the password, the live socket
    EXPECT_EQ(switched, 1);
}

// /healthz answers 503 while PostgreSQL is down and 200 again once it is back, without a restart.
TEST(ServerOperations, HealthFollowsTheDatabase)
{
    PgCluster cluster;
    const QString database = migratedDatabase(cluster);
    ServerProcess server(database);
    ASSERT_TRUE(server.running());
    const QUrl health = server.metricsUrl().resolved(QUrl(QStringLiteral("/healthz")));
    EXPECT_EQ(rawGet(health).first, 200);

    cluster.stop();
    auto [down, downBody] = rawGet(health);
    EXPECT_EQ(down, 503);
    EXPECT_EQ(downBody, "database unreachable\n");
    EXPECT_EQ(metric(rawGet(server.metricsUrl()).second, "brixel_database_up"), 0);
    EXPECT_EQ(rawGet(server.metricsUrl().resolved(QUrl(QStringLiteral("/other")))).first, 404);

    cluster.start();
    EXPECT_TRUE(waitUntil([&health] { return rawGet(health).first == 200; }, std::chrono::seconds(20)));
}

TEST(ServerOperations, LoggedPathsDropQueryStrings)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/v1/store/get"), QStringLiteral("/v1/store/get")},
        {QStringLiteral("/v1/store/get?token=abc"), QStringLiteral("/v1/store/get")},
        {QStringLiteral("/v1/x#code"), QStringLiteral("/v1/x")},
        {QStringLiteral("/v1/x;jsessionid=1"), QStringLiteral("/v1/x")},
        {QStringLiteral("/a b\tc"), QStringLiteral("/a_b_c")},
        {QStringLiteral("?only=query"), QStringLiteral("-")},
        {QStringLiteral("/") + QString(300, QLatin1Char('a')), QStringLiteral("/") + QString(255, QLatin1Char('a'))},
    };
    for (const auto& [path, logged] : cases)
        EXPECT_EQ(RequestLog::loggedPath(path), logged) << path.toStdString();
}

TEST(ServerOperations, MetricsSettings)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), QStringLiteral("postgresql://db/brixel"));
    auto defaults = ServeSettings::load({}, env);
    ASSERT_TRUE(defaults.ok()) << defaults.error().text().toStdString();
    EXPECT_FALSE(defaults->metricsPort.has_value()); // no operations port unless asked for
    EXPECT_EQ(defaults->metricsAddress, QHostAddress(QHostAddress::LocalHost));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server.conf"));
    {
        QFile ini(file);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[server]\ndatabase=postgresql://db/brixel\nmetricsListen=10.0.0.7\nmetricsPort=9100\n");
    }
    auto fromFile = ServeSettings::load(file, {});
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().text().toStdString();
    EXPECT_EQ(fromFile->metricsAddress, QHostAddress(QStringLiteral("10.0.0.7")));
    EXPECT_EQ(fromFile->metricsPort, 9100);
    QProcessEnvironment wins;
    wins.insert(QStringLiteral("BRIXEL_SERVER_METRICS_PORT"), QStringLiteral("9200"));
    EXPECT_EQ(ServeSettings::load(file, wins)->metricsPort, 9200);
    wins.insert(QStringLiteral("BRIXEL_SERVER_METRICS_PORT"), QStringLiteral("0"));
    EXPECT_EQ(ServeSettings::load(file, wins)->metricsPort, 0); // chosen by the system

    const std::pair<const char*, const char*> wrong[] = {
        {"BRIXEL_SERVER_METRICS_PORT", "70000"},
        {"BRIXEL_SERVER_METRICS_PORT", "8443"}, // the clients' port
        {"BRIXEL_SERVER_METRICS_LISTEN", "not-an-address"},
    };
    for (const auto& [name, value] : wrong) {
        QProcessEnvironment bad = env;
        bad.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        auto refused = ServeSettings::load({}, bad);
        ASSERT_FALSE(refused.ok()) << name << "=" << value;
        EXPECT_EQ(refused.error().code, "settings");
    }
    // Nothing to serve yet is told apart, so that systemd skips the start instead of failing.
    EXPECT_EQ(ServeSettings::load({}, {}).error().code, "unconfigured");
}
