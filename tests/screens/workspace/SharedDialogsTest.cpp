// The shared dialogs on real widgets under the offscreen platform: every way of closing each
// one and the result the caller gets.
#include "screens/workspace/SharedDialogs.h"
#include "store/DBServices.h"

#include "tests/support/TempCloud.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace bx;
using Note = QMap<QString, QString>;

namespace {

// Opens each shared dialog on a real window, closes it in the ways a user can, and checks the
// answer that reaches the awaiting caller. Host supplies the window and finds the dialog by object
// name, Running keeps the dialog's task alive and stores its answer, and close performs the chosen
// gesture. Answers arrive through the event loop, so a test first waits for Running's done and
// then reads result. Further tests cover deletion of the dialog's context, the dimmed barrier and
// keyboard focus.
enum class Close { Confirm, Cancel, Outside, Enter, Escape };

/// A dialog task running to its end while the test clicks.
template <typename T>
struct Running
{
    // The outer optional says whether the task has ended, the inner T is the answer. For T =
    // std::optional<QString>, a cancelled dialog leaves a result that is set and holds an empty
    // optional.
    std::optional<T> result;
    bool done = false;
    // Declared last on purpose: the coroutine starts inside the constructor and may even finish
    // there, so result and done must already be initialised.
    QCoro::Task<> task;

    // Moves the task into the wrapper coroutine's frame, which then owns it. The frame also keeps
    // the address of this object, so a Running must stay where it was built until its task has
    // ended.
    explicit Running(QCoro::Task<T>&& started)
        : task([](QCoro::Task<T> inner, Running* self) -> QCoro::Task<> {
              // The answer is stored before done is set, so a test that sees done may dereference
              // result.
              self->result.emplace(co_await std::move(inner));
              self->done = true;
          }(std::move(started), this))
    {
    }
};

// The window is held by pointer so that a test can destroy it while a dialog is still open on it.
struct Host
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Host()
    {
        window->resize(640, 480);
        window->show();
    }

    // Polls while events are processed, because a dialog may be created or shown later than the
    // call that asks for it. Gives null if no visible dialog of that object name appears before
    // the wait runs out.
    [[nodiscard]] QDialog* dialog(const char* name) const
    {
        QDialog* found = nullptr;
        bx::test::waitUntil([&] {
            found = window->findChild<QDialog*>(QLatin1String(name));
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    }
};

// The dialog must own the widget that the gesture needs. Confirm and Cancel look up buttons by
// those object names, which does not fit infoDialog with its "okay" button, and Enter needs a
// QLineEdit named "field", which only the input dialog is shown to have.
void close(QDialog* dialog, Close how)
{
    switch (how) {
    case Close::Confirm:
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirm")), Qt::LeftButton);
        break;
    case Close::Cancel:
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        break;
    case Close::Outside:
        // The dialog covers its whole window, so the point (2, 2) lies on the dimmed border around
        // the visible panel. The click goes to the dialog itself, not to the window behind it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        break;
    case Close::Enter:
        QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("field")), Qt::Key_Return);
        break;
    case Close::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    }
}

/// Opens the named dialog on `on` and ends when it has closed, whatever its answer.
QCoro::Task<bool> openDialog(QString which, QWidget* on)
{
    // The answers are dropped and true is returned for all four dialogs, so that one Running<bool>
    // fits them all. Any name not matched here opens the version note dialog.
    if (which == "inputDialog") {
        QCoro::Task<std::optional<QString>> asking = bx::inputDialog(on, "t", "l", "x");
        co_await asking;
    } else if (which == "infoDialog") {
        QCoro::Task<> showing = bx::infoDialog(on, "t", "m", QIcon());
        co_await showing;
    } else if (which == "confirmationDialog") {
        QCoro::Task<std::optional<bool>> asking = bx::confirmationDialog(on, "m");
        co_await asking;
    } else {
        QCoro::Task<std::optional<Note>> asking = bx::inputVersionName(on, "n");
        co_await asking;
    }
    co_return true;
}

} // namespace

// Types used as test data columns must be known to the meta-type system. The macro has to stand at
// global scope, after the types and ahead of the test functions that fetch them.
Q_DECLARE_METATYPE(Close)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<Note>)

class SharedDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void inputDialog_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Close>("how");
        QTest::addColumn<std::optional<QString>>("expected");
        // In these rows an empty optional means that the dialog was dismissed. The cancel and
        // outside rows type an "x" first, so they also show that edited text is discarded and not
        // handed back.
        QTest::newRow("initial text confirmed at once") << "Case 7" << "" << Close::Confirm << std::optional<QString>("Case 7");
        // Three blanks come back as three blanks. Only a truly empty field is refused, as the next
        // test shows.
        QTest::newRow("blanks only are an answer, untrimmed") << "" << "   " << Close::Confirm << std::optional<QString>("   ");
        QTest::newRow("enter confirms") << "" << " a b " << Close::Enter << std::optional<QString>(" a b ");
        QTest::newRow("cancel") << "Case 7" << "x" << Close::Cancel << std::optional<QString>();
        QTest::newRow("click outside") << "Case 7" << "x" << Close::Outside << std::optional<QString>();
        QTest::newRow("escape") << "Case 7" << "" << Close::Escape << std::optional<QString>();
    }
    void inputDialog()
    {
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(Close, how);
        QFETCH(std::optional<QString>, expected);
        Host host;
        // The bx:: prefix is needed: inside the class the bare name would find the test slot of
        // the same name.
        Running<std::optional<QString>> running(
            bx::inputDialog(host.window.get(), QStringLiteral("Rename"), QStringLiteral("Name"), initial));
        QDialog* dialog = host.dialog("inputDialog");
        QVERIFY(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("field"));
        QCOMPARE(field->text(), initial);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Rename"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Name"));
        // Focus can only be checked when the platform reports an active window; without one the
        // check is passed over. The keys are sent straight to the field, so typing works either
        // way.
        QTRY_VERIFY(field->hasFocus() || !QApplication::activeWindow());
        QTest::keyClicks(field, typed);

        close(dialog, how);
        QTRY_VERIFY(running.done);
        QCOMPARE(*running.result, expected);
    }

    void inputDialogRefusesAnEmptyFieldAndStaysOpen()
    {
        Host host;
        Running<std::optional<QString>> running(
            bx::inputDialog(host.window.get(), QStringLiteral("Rename"), QStringLiteral("Name"), QString()));
        QDialog* dialog = host.dialog("inputDialog");
        QVERIFY(dialog);
        auto* error = dialog->findChild<QLabel*>(QStringLiteral("fieldError"));
        QVERIFY(error->isHidden()); // not checked while typing

        // Both ways of confirming must be refused. Events are processed after each try, so an
        // answer that had wrongly been sent would have set done by the time it is checked.
        for (Close how : {Close::Confirm, Close::Enter}) {
            close(dialog, how);
            QCoreApplication::processEvents();
            QVERIFY(!running.done);
            QVERIFY(dialog->isVisible());
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), QStringLiteral("noEmptyName")); // no frame: the key itself
        }
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("field")), QStringLiteral("ok"));
        close(dialog, Close::Confirm);
        QTRY_VERIFY(running.done);
        QCOMPARE(*running.result, std::optional<QString>("ok"));
    }

    void confirmationDialog_data()
    {
        QTest::addColumn<Close>("how");
        QTest::addColumn<std::optional<bool>>("expected");
        // Three outcomes are kept apart: true for confirm, false for the cancel button, and no
        // value when the dialog is dismissed by Escape or a click outside. A caller that merges
        // the last two loses that difference.
        QTest::newRow("confirm") << Close::Confirm << std::optional<bool>(true);
        QTest::newRow("cancel") << Close::Cancel << std::optional<bool>(false);
        QTest::newRow("click outside") << Close::Outside << std::optional<bool>();
        QTest::newRow("escape") << Close::Escape << std::optional<bool>();
    }
    void confirmationDialog()
    {
        QFETCH(Close, how);
        QFETCH(std::optional<bool>, expected);
        Host host;
        Running<std::optional<bool>> running(bx::confirmationDialog(host.window.get(), QStringLiteral("Delete it?")));
        QDialog* dialog = host.dialog("confirmationDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("pleaseConfirm"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("message"))->text(), QStringLiteral("Delete it?"));
        // Cancel-type first, the confirming button last.
        const auto buttons = dialog->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        // Compares positions on screen, not just the order of creation, so a layout that swaps the
        // buttons fails here.
        QVERIFY(buttons[0]->x() < buttons[1]->x());
        QCOMPARE(buttons[1]->objectName(), QStringLiteral("confirm"));

        close(dialog, how);
        QTRY_VERIFY(running.done);
        QCOMPARE(*running.result, expected);
        // The dialog may be deleted a little after its answer is delivered, hence the retry. A
        // closed dialog that was merely hidden would still be found as a child and fail.
        QTRY_VERIFY(!host.window->findChild<QDialog*>()); // gone with its answer
    }

    void infoDialog_data()
    {
        QTest::addColumn<Close>("how");
        QTest::newRow("okay") << Close::Confirm;
        QTest::newRow("click outside") << Close::Outside;
    }
    void infoDialog()
    {
        QFETCH(Close, how);
        Host host;
        QPixmap red(18, 18);
        red.fill(Qt::red);
        // infoDialog gives no value, and Running cannot hold an optional of void, so this wrapper
        // turns its end into true. The icon is passed by value and lives in the coroutine's frame
        // while the dialog is open.
        Running<bool> running([](QWidget* context, QIcon icon) -> QCoro::Task<bool> {
            QCoro::Task<> showing = bx::infoDialog(context, QStringLiteral("Saved"), QStringLiteral("All done."), icon);
            co_await showing;
            co_return true;
        }(host.window.get(), QIcon(red)));
        QDialog* dialog = host.dialog("infoDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Saved"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("message"))->text(), QStringLiteral("All done."));
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("titleIcon"))->pixmap().isNull());
        QPushButton* okay = dialog->findChild<QPushButton*>(QStringLiteral("okay"));
        QVERIFY(okay);
        // The button is called "okay" here, not the "confirm" that close looks for, so it is
        // clicked directly.
        if (how == Close::Confirm)
            QTest::mouseClick(okay, Qt::LeftButton);
        else
            close(dialog, how);
        QTRY_VERIFY(running.done);
    }

    void inputVersionName_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<Close>("how");
        QTest::addColumn<std::optional<Note>>("expected");
        // Unlike the input dialog, this one accepts an empty text. The map with an empty note
        // means "confirmed without a note", while an empty optional means that the user backed
        // out.
        QTest::newRow("empty note confirmed") << "" << Close::Confirm << std::optional<Note>(Note{{"versionNote", ""}});
        QTest::newRow("initial note confirmed") << "first draft" << Close::Confirm
                                                << std::optional<Note>(Note{{"versionNote", "first draft"}});
        QTest::newRow("cancel") << "first draft" << Close::Cancel << std::optional<Note>();
        QTest::newRow("click outside") << "first draft" << Close::Outside << std::optional<Note>();
    }
    void inputVersionName()
    {
        QFETCH(QString, initial);
        QFETCH(Close, how);
        QFETCH(std::optional<Note>, expected);
        Host host;
        Running<std::optional<Note>> running(bx::inputVersionName(host.window.get(), initial));
        QDialog* dialog = host.dialog("inputVersionName");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("versionNote"));
        QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("field"))->toPlainText(), initial);
        close(dialog, how);
        QTRY_VERIFY(running.done);
        QCOMPARE(*running.result, expected);
    }

    // The widget a dialog was opened for may go away while the dialog is open (its panel is
    // rebuilt, its window is closed). The waiting caller must then end with the neutral answer,
    // from the event loop, and the dialog must go too.
    void contextDeletedWhileOpen_data()
    {
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<bool>("wholeWindow");
        // Four dialogs times two kinds of deletion make eight rows. %s takes a C string, which is
        // why the names are kept as const char*.
        for (const char* name : {"inputDialog", "infoDialog", "confirmationDialog", "inputVersionName"}) {
            QTest::addRow("%s, context widget deleted", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, window deleted", name) << QString::fromLatin1(name) << true;
        }
    }
    void contextDeletedWhileOpen()
    {
        QFETCH(QString, dialogName);
        QFETCH(bool, wholeWindow);
        Host host;
        // The panel is a child of the window, so deleting it leaves the window alive, while
        // deleting the window takes the panel along.
        auto* panel = new QWidget(host.window.get());
        panel->resize(200, 100);
        panel->show();
        QWidget* context = wholeWindow ? host.window.get() : panel;
        // Each dialog's answer reduced to: was it the neutral one.
        bool finishedInsideDeletion = false;
        bool deleting = false;
        // Runs the named dialog and reports whether its answer was the neutral one, that is, an
        // empty optional. It also copies the deleting flag at the moment it resumes, which reveals
        // whether the caller was woken from inside the destructor.
        auto neutral = [](QString which, QWidget* on, bool* deletingNow, bool* insideDeletion) -> QCoro::Task<bool> {
            bool isNeutral = false;
            if (which == "inputDialog") {
                QCoro::Task<std::optional<QString>> asking = bx::inputDialog(on, "t", "l", "x");
                const auto answer = co_await asking;
                isNeutral = !answer.has_value();
            } else if (which == "infoDialog") {
                QCoro::Task<> showing = bx::infoDialog(on, "t", "m", QIcon());
                co_await showing;
                // There is no answer to inspect, so merely getting past the await counts as
                // neutral.
                isNeutral = true;
            } else if (which == "confirmationDialog") {
                QCoro::Task<std::optional<bool>> asking = bx::confirmationDialog(on, "m");
                const auto answer = co_await asking;
                isNeutral = !answer.has_value();
            } else {
                QCoro::Task<std::optional<Note>> asking = bx::inputVersionName(on, "n");
                const auto answer = co_await asking;
                isNeutral = !answer.has_value();
            }
            *insideDeletion = *deletingNow;
            co_return isNeutral;
        };
        Running<bool> running(neutral(dialogName, context, &deleting, &finishedInsideDeletion));
        // QPointer turns null when the dialog is destroyed, so it can be tested afterwards, when a
        // raw pointer would dangle.
        QPointer<QDialog> dialog = host.dialog(dialogName.toLatin1().constData());
        QVERIFY(dialog);

        // The flag is true exactly while the deletion runs. A caller resumed synchronously in
        // there would record true and fail the check below; one resumed later from the event loop
        // records false.
        deleting = true;
        if (wholeWindow)
            host.window.reset();
        else
            delete panel;
        deleting = false;
        QTRY_VERIFY(running.done);
        QVERIFY(*running.result);
        QVERIFY(!finishedInsideDeletion);
        // With the window gone, a dialog that is its child dies at once. When just the panel was
        // deleted, the dialog may need another turn of the event loop, so the check is retried.
        QTRY_VERIFY(!dialog);
    }

    // The dimmed barrier is part of the window, not a translucent window of its own: a
    // desktop without a compositor draws such a window black over the whole form. The form
    // behind shows through the dim, the barrier follows the window's size, and the keyboard
    // stays in the dialog until it closes and then goes back where it was.
    void dimsInsideTheWindow_data()
    {
        QTest::addColumn<QString>("dialogName");
        for (const char* name : {"inputDialog", "infoDialog", "confirmationDialog", "inputVersionName"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void dimsInsideTheWindow()
    {
        QFETCH(QString, dialogName);
        Host host;
        // A plain white, filled background gives the pixel check further down a known starting
        // lightness of 255.
        QPalette white = host.window->palette();
        white.setColor(QPalette::Window, Qt::white);
        host.window->setPalette(white);
        host.window->setAutoFillBackground(true);
        auto* behind = new QLineEdit(host.window.get());
        behind->setGeometry(10, 10, 200, 30);
        behind->show();
        behind->setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));

        Running<bool> running(openDialog(dialogName, host.window.get()));
        QDialog* dialog = host.dialog(dialogName.toLatin1().constData());
        QVERIFY(dialog);
        QVERIFY(!dialog->isWindow());
        QCOMPARE(dialog->parentWidget(), host.window.get());
        QCOMPARE(dialog->geometry(), host.window->rect());
        // The test window must be the only visible top-level widget; a barrier made as a window of
        // its own would show up in this list.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible())
                QCOMPARE(top, host.window.get());
        }
        QTest::qWait(20); // what the event loop has queued for the dialog runs while it is open
        // The white page behind is dimmed, neither left bright nor blacked out.
        const QColor corner = host.window->grab().toImage().pixelColor(host.window->width() - 4, 4);
        QVERIFY2(corner.lightness() > 60 && corner.lightness() < 200, qPrintable(corner.name()));

        host.window->resize(700, 520);
        QTRY_COMPARE(dialog->geometry(), host.window->rect());

        if (QApplication::activeWindow()) {
            QTRY_VERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
            // The focus widget is read again for each key because Tab has just moved it. The
            // confirmation dialog has two buttons, so six presses go round more than once and
            // would expose a way out at the end of the chain.
            for (int i = 0; i < 6; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(running.done);
        // Focus may return to the field only after the caller has its answer, so the event loop
        // gets a short turn before the check.
        QTest::qWait(20);
        if (QApplication::activeWindow())
            QVERIFY(behind->hasFocus());
    }

    void inputVersionNameTakesEnterAsANewLine()
    {
        Host host;
        Running<std::optional<Note>> running(bx::inputVersionName(host.window.get(), QString()));
        QDialog* dialog = host.dialog("inputVersionName");
        QVERIFY(dialog);
        auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("field"));
        QTest::keyClicks(field, QStringLiteral("one"));
        // Return must reach the text field as a line break and not trigger the confirming button.
        // The dialog is still open afterwards, and the note comes back as "one\ntwo".
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, QStringLiteral("two"));
        QCoreApplication::processEvents();
        QVERIFY(!running.done);
        close(dialog, Close::Confirm);
        QTRY_VERIFY(running.done);
        QCOMPARE(*running.result, std::optional<Note>(Note{{"versionNote", "one\ntwo"}}));
    }
};

// Runs each test slot once per row of its _data function, with a new Host every time, so a dialog
// left open by one row cannot be found by the next.
QTEST_MAIN(SharedDialogsTest)
#include "SharedDialogsTest.moc"
