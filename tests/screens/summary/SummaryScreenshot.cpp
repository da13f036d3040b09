// Draws the summary screen of a seeded case with a history of several pages and saves it:
//   summary_screenshot <screen.png> <summary.pdf>
// The window is grabbed once the PDF shows; the PDF's bytes go to the second file (render its
// pages with pdftoppm). Run it under a real display server or Xvfb (QT_QPA_PLATFORM=xcb).
#include "screens/summary/SummaryScreen.h"
#include "store/DBServices.h"
#include "tests/documents/summary/SummarySeed.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QApplication>
#include <QFile>
#include <QPdfView>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace bx;
using namespace bx::test;

// Seeds a varied case in a temporary cloud, opens its summary in the real application window, and
// writes a picture of the window and the PDF's bytes to the two given paths. The steps build on
// each other: the platform starts before the seed takes its key, the case is complete before the
// screen is pushed, and the files are written once the viewer exists. It returns 0 on success, 2
// for wrong arguments and 1 when a later step fails, with a line on stderr.
int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    // Checked after QApplication is built, since that removes the options Qt handles itself, such
    // as -platform, from argc and argv.
    if (argc != 3) {
        std::fprintf(stderr, "usage: summary_screenshot <screen.png> <summary.pdf>\n");
        return 2;
    }
    TempCloud cloud;
    QTemporaryDir appFolder;
    DBServices db(cloud.cloud(), cloud.clock());
    auto platform = std::make_unique<ScriptedPlatform>(&cloud.cloud());
    auto started = platform->start();
    if (!started) {
        std::fprintf(stderr, "start-up failed: %s\n", qPrintable(started.error().text()));
        return 1;
    }
    MyApp* app = *started;
    platform->window().resize(1100, 820);

    SummarySeed seed(cloud.cloud(), appFolder.path(), platform->cloudCore.key);
    seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
    seed.user({.id = "u2", .firstName = "Bob", .lastName = "Roe"});
    seed.user({.id = "u3", .firstName = "민준", .lastName = "김"});
    seed.user({.id = "u4", .firstName = "さくら", .lastName = "佐藤"});
    seed.user({.id = "u5", .firstName = "伟", .lastName = "王"});
    const BXCase c = seed.caseOf({.id = "C1", .name = "Q3: plans/budget?", .participants = {"u1", "u2", "u3", "u4", "u5"}});
    // The order must match u1, u2 and u3: the loop picks the author by i % 3 and marks the
    // recipient with the same index as sender.
    const QStringList authors = {"Ann Lee", "Bob Roe", "민준 김"};
    const QStringList notes = {
        "First figures for the third quarter.",
        "",
        "Updated the budget after the review meeting; the travel costs are now split by team and the "
        "marketing line carries the new campaign, which starts in August.",
    };
    // Nine versions spread over one day: i = 8 is published at 17:40:56. More versions would soon
    // push the hour, 9 + i, past 23.
    for (int i = 0; i < 9; ++i) {
        // Version 4 has a reduced circle. Its author is authors[4 % 3], Bob Roe, who is u2 and so
        // still among the participants; picking another i or pair could leave the version without
        // a sender.
        const QStringList participants = i == 4 ? QStringList{"u2", "u3"} : QStringList{"u1", "u2", "u3", "u4", "u5"};
        const BXVersion v = seed.version(
            {.id = QString("V%1").arg(i), .caseId = "C1", .author = authors[i % 3], .participants = participants, .published = Timestamp::fromDateTime(march4(9 + i, 5 * i, 7 * i % 60)), .note = notes[i % 3]});
        const QStringList ids = {"u1", "u2", "u3", "u4", "u5"};
        // r runs over all five ids, so the numbering keeps its gaps: version 4 gets R4-1 and R4-2
        // but no R4-0.
        for (int r = 0; r < ids.size(); ++r)
            if (participants.contains(ids[r]))
                seed.recipient(v, {.id = QString("R%1-%2").arg(i).arg(r), .userId = ids[r], .sender = r == i % 3, .status = i == 0 ? RecipientStatus::Added : RecipientStatus::CarriedOver});
        seed.document(v, {.id = QString("A%1").arg(i), .name = "budget", .extension = "xlsx", .status = i == 0 ? DocumentStatus::Added : DocumentStatus::Updated}, "b");
        seed.document(v, {.id = QString("B%1").arg(i), .name = "plan", .extension = "docx", .status = i == 0 ? DocumentStatus::Added : DocumentStatus::Unchanged}, "p");
        // README alternates between added (even i) and removed (odd i). Together with the updated
        // budget and the unchanged plan, the history shows four different document states.
        seed.document(v, {.id = QString("C%1").arg(i), .name = "README", .extension = "-", .status = i % 2 ? DocumentStatus::Removed : DocumentStatus::Added}, "r");
        seed.document(v, {.id = QString("D%1").arg(i), .name = "보고서 최종본", .extension = "pdf", .status = DocumentStatus::Added}, "r");
    }

    auto* screen = new SummaryScreen(*app, app->documents(), c, "u1", appFolder.path());
    app->pushScreen(screen);
    // Waits for the viewer to be created, which the screen does once it has a PDF; pdf() is
    // dereferenced further down on that ground.
    if (!waitUntil([&] { return screen->findChild<QPdfView*>(QStringLiteral("pdfView")) != nullptr; },
                   std::chrono::seconds(60))) {
        std::fprintf(stderr, "the PDF did not show\n");
        return 1;
    }
    // Let the viewer render its first pages.
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    // The image format follows from the suffix of the path, so the first argument needs one that
    // Qt can write.
    if (!platform->window().grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    QFile pdf(QString::fromLocal8Bit(argv[2]));
    // write returns the number of bytes taken, or -1 on an error, so comparing it with the size
    // catches a short write as well.
    if (!pdf.open(QIODevice::WriteOnly) || pdf.write(*screen->pdf()) != screen->pdf()->size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
