// DocumentServices::convertPdfToTxt with both converters: the local helper process on real PDF files
// the test draws, and the CloudConvert protocol against a local HTTP server that speaks it.
#include "documents/DocumentServices.h"
#include "store/DBServices.h"

#include "tests/support/TempCloud.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTest>

#include <functional>

using namespace bx;
using namespace std::chrono_literals;

namespace {

// useCloudConvert() puts this value in the settings asset, and the protocol test expects it back
// as "Bearer test-key-0123".
const QByteArray Key = "test-key-0123";

/// One request as the server saw it.
struct Seen
{
    QString method;
    QString path;
    // Empty when the request carries no such header, which is how the upload and the download must
    // arrive.
    QByteArray authorization;
    QByteArray contentType;
    QByteArray body;
};

/// A CloudConvert API version 2 stand-in: job creation, the import task with its upload form,
/// the upload, job polls and the download, each answer adjustable by the test.
class FakeCloudConvert
{
public:
    // Changes the status alone: the body stays a complete job, so a client that reads the body
    // without checking the status would carry on.
    int jobStatus = 201;
    int uploadStatus = 201;
    /// The job's status at poll n (from 1), and whether the finished job's export has a result.
    std::function<QString(int)> statusAt = [](int) { return QStringLiteral("finished"); };
    // Independent of statusAt, so a job can be "finished" without a result, or "processing" with
    // one already listed.
    std::function<bool(int)> exportReadyAt = [](int) { return true; };
    QByteArray text = "converted text\n";
    /// The download's status; any other than 200 comes with an error page as its body.
    int downloadStatus = 200;

    // In order of arrival, requests with unknown paths included, because answer() records before
    // it chooses a reply.
    QList<Seen> seen;
    // Counts job polls only; the task request and the download leave it alone.
    int polls = 0;

    FakeCloudConvert()
    {
        // No route is registered, so every request lands in this handler. It captures `this`, so
        // the object has to stay where it was built. It runs on the thread that owns the server,
        // while that thread's event loop turns, so the members need no lock.
        m_server.setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            answer(request, std::move(responder));
        });
        // Without a port argument the system picks a free one, so parallel runs don't collide;
        // base() depends on the number returned here.
        m_port = m_server.listen(QHostAddress::LocalHost);
    }

    [[nodiscard]] QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    // One "METHOD path" string per request, so a test can compare the whole conversation, order
    // and repeats included, in a single check.
    [[nodiscard]] QStringList paths() const
    {
        QStringList list;
        for (const Seen& s : seen)
            list.append(s.method + QLatin1Char(' ') + s.path);
        return list;
    }

private:
    void answer(const QHttpServerRequest& request, QHttpServerResponder&& responder)
    {
        // Anything that is not a POST is recorded as a GET.
        const QString method = request.method() == QHttpServerRequest::Method::Post ? QStringLiteral("POST") : QStringLiteral("GET");
        const QString path = request.url().path();
        seen.append({method, path, request.value("Authorization"), request.value("Content-Type"), request.body()});
        const auto json = [&](const QByteArray& body, int status) {
            responder.write(body, {{"Content-Type", "application/json"}}, QHttpServerResponder::StatusCode(status));
        };
        // The upload and download links handed out below point back to this server, so those
        // requests are recorded in `seen` too.
        const QByteArray host = base().toString().toUtf8();
        if (method == QLatin1String("POST") && path == QLatin1String("/v2/jobs")) {
            // The convert task comes first although the client names the import task first. A
            // client that took the first task instead of looking for its name would ask for
            // /v2/tasks/task-c and get a 404.
            json("{\"data\":{\"id\":\"job-1\",\"status\":\"waiting\",\"tasks\":["
                 "{\"id\":\"task-c\",\"name\":\"convert-brixel-file\",\"operation\":\"convert\"},"
                 "{\"id\":\"task-i\",\"name\":\"import-brixel-file\",\"operation\":\"import/upload\"},"
                 "{\"id\":\"task-e\",\"name\":\"export-brixel-file\",\"operation\":\"export/url\"}]}}",
                 jobStatus);
        } else if (method == QLatin1String("GET") && path == QLatin1String("/v2/tasks/task-i")) {
            // `expires` is a number and the others are strings, so the client has to turn it into
            // text. The order is deliberately not alphabetical: a QJsonObject sorts its keys and
            // would yield acl, expires, signature, which the protocol test rejects.
            json("{\"data\":{\"id\":\"task-i\",\"result\":{\"form\":{\"url\":\"" + host
                     + "/upload\",\"parameters\":{\"expires\":1700000000,\"signature\":\"abc\",\"acl\":\"private\"}}}}}",
                 200);
        } else if (method == QLatin1String("POST") && path == QLatin1String("/upload")) {
            responder.write(QHttpServerResponder::StatusCode(uploadStatus));
        } else if (method == QLatin1String("GET") && path == QLatin1String("/v2/jobs/job-1")) {
            // Raised before the two callbacks are asked, so they see 1 at the first poll.
            ++polls;
            const QString status = statusAt(polls);
            const QByteArray result = exportReadyAt(polls)
                ? ",\"result\":{\"files\":[{\"filename\":\"r.txt\",\"url\":\"" + host + "/download/r.txt\"}]}"
                : QByteArray();
            // The import task is listed first, finished and without a result, so the client has to
            // find the export task by name. The export task repeats the job's own status.
            json("{\"data\":{\"id\":\"job-1\",\"status\":\"" + status.toUtf8()
                     + "\",\"tasks\":[{\"name\":\"import-brixel-file\",\"status\":\"finished\"},"
                       "{\"name\":\"export-brixel-file\",\"status\":\""
                     + status.toUtf8() + "\"" + result + "}]}}",
                 200);
        } else if (method == QLatin1String("GET") && path == QLatin1String("/download/r.txt")) {
            // Every status but 200 carries the HTML page, 204 included, so a client that saves
            // whatever arrives would store that page as the text.
            if (downloadStatus == 200)
                responder.write(text, "text/plain");
            else
                responder.write("<html><body>Error " + QByteArray::number(downloadStatus) + "</body></html>", "text/html",
                                QHttpServerResponder::StatusCode(downloadStatus));
        } else {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
        }
    }

    QHttpServer m_server;
    quint16 m_port = 0;
};

// A file that can't be opened reads as "<missing>", so it can't pass for an empty file or match an
// expected text.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

/// A PDF of two pages, drawn with Qt's PDF writer.
void drawPdf(const QString& path, const QStringList& pages)
{
    // The painter is declared after the writer and so destroyed first. That ends the painting and
    // completes the PDF before the function returns.
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    QFont font;
    font.setPointSize(14);
    painter.setFont(font);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // The writer starts with a page already open, so a new one is needed only between texts:
        // two strings give two pages.
        if (i > 0)
            writer.newPage();
        // Device units at the writer's default 1200 dpi: 400 is a third of an inch and 800 two
        // thirds. The y value is the baseline, so the 14-point letters rise above it and still fit
        // on the page.
        painter.drawText(QPointF(400, 800), pages[i]);
    }
}

} // namespace

// Each test gets its own cloud, store, services, version folder and fake server from init(). A
// test then picks a converter with setPdfConversion(), runs convert(), and checks the text file as
// well as the requests the server recorded.
class PdfToTextTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempCloud> m_cloud;
    std::unique_ptr<DBServices> m_store;
    std::unique_ptr<DocumentServices> m_services;
    QString m_folder; // ends with "/"
    QString m_pdf;
    std::unique_ptr<FakeCloudConvert> m_server;

    // With `withAsset` false, reading the settings asset fails, which is a different case from an
    // asset that lacks the key.
    void useCloudConvert(bool withAsset = true)
    {
        PdfConversion conversion;
        conversion.converter = PdfConversion::Converter::CloudConvert;
        conversion.cloudConvertBaseUrl = m_server->base();
        // Keeps the rows that poll 60 times short: about 0.6 seconds of waiting.
        conversion.pollInterval = 10ms;
        if (withAsset)
            conversion.readSettingsAsset = [] { return Result<QByteArray>("{\"cloudconvert_api_key\": \"" + Key + "\"}"); };
        else
            conversion.readSettingsAsset = [] { return Result<QByteArray>(Error(QStringLiteral("no such asset"))); };
        m_services->setPdfConversion(conversion);
    }
    bool convert() { return test::await(m_services->convertPdfToTxt(m_pdf, m_folder, QStringLiteral("doc-1"))); }
    // Where convert() leaves its text: the folder plus the id passed to it, with ".txt" added.
    [[nodiscard]] QString result() const { return m_folder + QStringLiteral("doc-1.txt"); }

private slots:
    // Sends QStandardPaths to test locations, so the user's own settings and data stay out of the
    // run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        m_cloud = std::make_unique<test::TempCloud>();
        m_store = std::make_unique<DBServices>(m_cloud->cloud(), m_cloud->clock());
        m_services = std::make_unique<DocumentServices>(*m_store, m_cloud->clock());
        m_folder = m_cloud->scratch() + QStringLiteral("/version/");
        QVERIFY(QDir().mkpath(m_folder));
        m_pdf = m_folder + QStringLiteral("doc-1.pdf");
        // Enough for the CloudConvert tests, as the fake server never parses the upload. The local
        // converter tests overwrite it.
        writeFile(m_pdf, "%PDF-1.4 stand-in bytes");
        m_server = std::make_unique<FakeCloudConvert>();
    }
    // Runs opposite to init(): the services go before the store they were built on, and the store
    // before its cloud.
    void cleanup()
    {
        m_server.reset();
        m_services.reset();
        m_store.reset();
        m_cloud.reset();
    }

    void takesConverterAddressAndKeyFromTheSettings()
    {
        DeploymentSettings settings;
        // Settings left at their defaults select the local converter; CloudConvert has to be asked
        // for by name.
        QCOMPARE(DocumentSettings::fromDeployment(settings).pdfConversion.converter, PdfConversion::Converter::Local);
        settings.pdfConverter = QStringLiteral("cloudconvert");
        settings.cloudConvertBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
        settings.cloudConvertApiKey = QStringLiteral("key-from-env");
        settings.maxDocumentSize = 4096;
        const DocumentSettings documents =
            DocumentSettings::fromDeployment(settings, [] { return Result<QByteArray>(QByteArray("{}")); });
        QCOMPARE(documents.maxDocumentSize, qint64(4096));
        QCOMPARE(documents.pdfConversion.converter, PdfConversion::Converter::CloudConvert);
        QCOMPARE(documents.pdfConversion.cloudConvertBaseUrl.toString(), QStringLiteral("http://127.0.0.1:9"));
        QCOMPARE(documents.pdfConversion.apiKey, QStringLiteral("key-from-env"));
        QVERIFY(documents.pdfConversion.readSettingsAsset);
        // Calls the stored function to show that it is the reader passed in, not merely that one
        // is set.
        QCOMPARE(*documents.pdfConversion.readSettingsAsset(), QByteArray("{}"));
    }

    void cloudConvertFollowsTheProtocol()
    {
        useCloudConvert();
        writeFile(result(), "an older text that is replaced");
        // Polls 1 and 2 say "processing" and poll 3 "finished", hence three job requests below.
        // The export result is present from poll 1, so the client must also wait for the status.
        m_server->statusAt = [](int poll) { return poll < 3 ? QStringLiteral("processing") : QStringLiteral("finished"); };
        QVERIFY(convert());
        QCOMPARE(readAll(result()), m_server->text);
        QVERIFY(!QFile::exists(result() + QStringLiteral(".part")));

        QCOMPARE(m_server->paths(), (QStringList{"POST /v2/jobs", "GET /v2/tasks/task-i", "POST /upload", "GET /v2/jobs/job-1",
                                                 "GET /v2/jobs/job-1", "GET /v2/jobs/job-1", "GET /download/r.txt"}));
        // Indexes follow the path list above: 0 is the job creation and 2 the upload.
        const QList<Seen>& seen = m_server->seen;
        // The job: three named tasks in order, members in the order operation, input, output_format.
        QCOMPARE(seen[0].body, QByteArray("{\"tasks\":{\"import-brixel-file\":{\"operation\":\"import/upload\"},"
                                          "\"convert-brixel-file\":{\"operation\":\"convert\",\"input\":[\"import-brixel-file\"],\"output_format\":\"txt\"},"
                                          "\"export-brixel-file\":{\"operation\":\"export/url\",\"input\":[\"convert-brixel-file\"]}}}"));
        QCOMPARE(seen[0].contentType, QByteArray("application/json"));
        // The key goes to the API address only.
        for (const Seen& s : seen) {
            // The upload and the download go to addresses taken from the answers, so they must
            // carry no Authorization header at all.
            const bool api = s.path.startsWith(QLatin1String("/v2/"));
            QCOMPARE(s.authorization, api ? "Bearer " + Key : QByteArray());
        }
        // The upload form: parameters in the order written, then the file with its own name.
        const QByteArray upload = seen[2].body;
        QVERIFY(seen[2].contentType.startsWith("multipart/form-data"));
        // indexOf gives -1 for a missing part. Checking `expires` against 0 covers the rest, since
        // each later position must be greater than the one before.
        const qsizetype expires = upload.indexOf("name=\"expires\"");
        const qsizetype signature = upload.indexOf("name=\"signature\"");
        const qsizetype acl = upload.indexOf("name=\"acl\"");
        const qsizetype file = upload.indexOf("name=\"file\"; filename=\"doc-1.pdf\"");
        QVERIFY(expires >= 0 && expires < signature && signature < acl && acl < file);
        QVERIFY(upload.contains("1700000000"));
        QVERIFY(upload.indexOf("application/octet-stream") > acl);
        QVERIFY(upload.contains("%PDF-1.4 stand-in bytes"));
    }

    // An empty `requests` means the list isn't compared; those rows rely on `polls`. A `polls` of
    // 0 means the job was never asked about. Every row must end in failure.
    void cloudConvertFailures_data()
    {
        QTest::addColumn<int>("jobStatus");
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<QString>("pollStatus");
        QTest::addColumn<bool>("exportReady");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("polls");
        QTest::addColumn<int>("downloadStatus");
        const QStringList upToUpload{"POST /v2/jobs", "GET /v2/tasks/task-i", "POST /upload"};
        const QStringList upToDownload = upToUpload + QStringList{"GET /v2/jobs/job-1", "GET /download/r.txt"};
        // Only 201 counts as a created job: 200 with the same valid body must stop the conversion
        // after one request.
        QTest::newRow("job answered 200") << 200 << 201 << "finished" << true << QStringList{"POST /v2/jobs"} << 0 << 200;
        QTest::newRow("upload answered 204") << 201 << 204 << "finished" << true << upToUpload << 0 << 200;
        QTest::newRow("failed at the first poll") << 201 << 201 << "failed" << true << upToUpload + QStringList{"GET /v2/jobs/job-1"} << 1 << 200;
        QTest::newRow("running after 60 polls") << 201 << 201 << "processing" << true << QStringList() << 60 << 200;
        // Finished without a result is treated like still running, so the client uses up all 60
        // polls before it gives up.
        QTest::newRow("finished without an export result") << 201 << 201 << "finished" << false << QStringList() << 60 << 200;
        // An error page is not the PDF's text: it would be reused for every later comparison.
        QTest::newRow("download answered 404") << 201 << 201 << "finished" << true << upToDownload << 1 << 404;
        QTest::newRow("download answered 500") << 201 << 201 << "finished" << true << upToDownload << 1 << 500;
        QTest::newRow("download answered 204") << 201 << 201 << "finished" << true << upToDownload << 1 << 204;
    }
    void cloudConvertFailures()
    {
        QFETCH(int, jobStatus);
        QFETCH(int, uploadStatus);
        QFETCH(QString, pollStatus);
        QFETCH(bool, exportReady);
        QFETCH(QStringList, requests);
        QFETCH(int, polls);
        QFETCH(int, downloadStatus);
        useCloudConvert();
        m_server->jobStatus = jobStatus;
        m_server->downloadStatus = downloadStatus;
        m_server->uploadStatus = uploadStatus;
        m_server->statusAt = [pollStatus](int) { return pollStatus; };
        m_server->exportReadyAt = [exportReady](int) { return exportReady; };
        // A text from an earlier conversion, which a failed one must leave untouched.
        writeFile(result(), "kept");
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!convert());
        QCOMPARE(m_server->polls, polls);
        if (!requests.isEmpty())
            QCOMPARE(m_server->paths(), requests);
        // Rows with a download status of 200 all fail earlier, so the download may be requested
        // only in the others.
        QCOMPARE(m_server->paths().contains(QStringLiteral("GET /download/r.txt")), downloadStatus != 200);
        // A failed job ends at once, without waiting after the poll.
        if (pollStatus == QLatin1String("failed"))
            QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(readAll(result()), QByteArray("kept"));
        QVERIFY(!QFile::exists(result() + QStringLiteral(".part")));
    }

    void finishedWithoutExportIsPolledAgain()
    {
        useCloudConvert();
        // Poll 1 reports "finished" without a result and poll 2 adds it, so exactly two polls are
        // expected.
        m_server->exportReadyAt = [](int poll) { return poll >= 2; };
        QVERIFY(convert());
        QCOMPARE(m_server->polls, 2);
        QCOMPARE(readAll(result()), m_server->text);
    }

    void missingAssetSendsNothing()
    {
        useCloudConvert(false);
        QVERIFY(!convert());
        // The key is needed for the first request, so a failed read has to end the conversion
        // before anything is sent.
        QVERIFY(m_server->seen.isEmpty());
    }

    void deploymentKeyReplacesTheAssetsAndAMissingKeyIsSentAsNull()
    {
        PdfConversion conversion;
        conversion.converter = PdfConversion::Converter::CloudConvert;
        conversion.cloudConvertBaseUrl = m_server->base();
        conversion.pollInterval = 10ms;
        conversion.readSettingsAsset = [] { return Result<QByteArray>(QByteArray("{}")); };
        m_services->setPdfConversion(conversion);
        // Ends each conversion after its first request, so `seen` gains one entry per convert()
        // call: index 0 is the run without a key, index 1 the run with the deployment's.
        m_server->jobStatus = 401;
        QVERIFY(!convert());
        // value() returns an empty Seen if no request came, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(m_server->seen.value(0).authorization, QByteArray("Bearer null"));

        conversion.apiKey = QStringLiteral("from-deployment");
        m_services->setPdfConversion(conversion);
        QVERIFY(!convert());
        QCOMPARE(m_server->seen.value(1).authorization, QByteArray("Bearer from-deployment"));
    }

    void localConverterWritesThePdfsText()
    {
        PdfConversion conversion;
        // Path of the helper, supplied as a macro by the build. The converter is left at its
        // default, and the last check confirms that the fake server got no request.
        conversion.helperProgram = QStringLiteral(BRIXEL_PDFTOTEXT);
        m_services->setPdfConversion(conversion);
        drawPdf(m_pdf, {QStringLiteral("Hello from page one"), QStringLiteral("Second page here")});
        writeFile(result(), "an older text that is replaced");
        QVERIFY(convert());
        const QString text = QString::fromUtf8(readAll(result()));
        QVERIFY2(text.contains(QStringLiteral("Hello from page one")), qPrintable(text));
        // Also fails when the second page is missing, since indexOf then returns -1.
        QVERIFY2(text.indexOf(QStringLiteral("Second page here")) > text.indexOf(QStringLiteral("Hello")), qPrintable(text));
        QVERIFY(m_server->seen.isEmpty());
    }

    void localConverterRefusesWhatIsNotAPdf()
    {
        PdfConversion conversion;
        conversion.helperProgram = QStringLiteral(BRIXEL_PDFTOTEXT);
        m_services->setPdfConversion(conversion);
        writeFile(m_pdf, "plain words, not a PDF");
        // Has to be set before the call. QTest fails the test if the message never appears, so
        // this checks the reason for the refusal too.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("convertPdfToTxt failed: .*not a readable PDF")));
        QVERIFY(!convert());
        QVERIFY(!QFile::exists(result()));
        QVERIFY(!QFile::exists(result() + QStringLiteral(".part")));

        // A helper past its time limit is stopped; the application goes on.
        const QString slow = m_folder + QStringLiteral("slow-helper");
        // `exec` replaces the shell with sleep, so stopping the helper process stops the sleep
        // itself and leaves no child behind.
        writeFile(slow, "#!/bin/sh\nexec sleep 30\n");
        // writeFile() creates a plain file; without the execute permission the helper would fail
        // to start and the time limit would not be tested.
        QVERIFY(QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        conversion.helperProgram = slow;
        // Far below the helper's 30 seconds, so only the limit can end the run this early.
        conversion.timeLimit = 300ms;
        m_services->setPdfConversion(conversion);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("convertPdfToTxt failed: .*longer than")));
        QVERIFY(!convert());
    }
};

// Also creates the application object, which drawPdf() needs for its fonts and the server for its
// events.
QTEST_MAIN(PdfToTextTest)
#include "PdfToTextTest.moc"
