/*
 * Shows file, folder and save dialogs and hands the user's choice back to a coroutine. Each public
 * method builds its dialog with makeDialog(), sets the mode and filters, and then awaits run(),
 * which opens the dialog and yields the chosen paths. An empty path list means cancelled, and each
 * method turns it into its own empty result. The dialog handle lives in the coroutine, so the
 * dialog stays alive across the wait.
 */
#include "QtFileDialogs.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>

#include <memory>

namespace bx {

namespace {

// Deletes through the event loop: the coroutine is resumed because of the dialog's own finished
// signal, and the dialog's code may still be running when the handle is dropped.
struct LaterDeleter
{
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};
using DialogHandle = std::unique_ptr<QFileDialog, LaterDeleter>;

// Window modality blocks the main window only. If that window is already gone, `parent` is null
// and the dialog stands alone.
DialogHandle makeDialog(QWidget* parent, const QString& title)
{
    DialogHandle dialog(new QFileDialog(parent, title));
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

/// Opens the dialog and completes with the chosen paths, empty when it was cancelled.
QCoro::Task<QStringList> run(QFileDialog* dialog)
{
    // The wait is set up before open(), so a dialog that closes at once is not missed.
    auto finished = qCoro(dialog, &QDialog::finished);
    dialog->open();
    const int result = co_await finished;
    if (result != QDialog::Accepted)
        co_return QStringList{};
    co_return dialog->selectedFiles();
}

PickedFile picked(const QString& path)
{
    const QFileInfo info(path);
    return PickedFile{info.fileName(), info.absoluteFilePath(), info.size()};
}

// Builds one filter from extensions given without the point: {"pdf", "png"} becomes "*.pdf *.png".
QString filterFor(const QStringList& extensions)
{
    if (extensions.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return patterns.join(QLatin1Char(' '));
}

} // namespace

QCoro::Task<QList<PickedFile>> QtFilePicker::pickFiles(QString title, bool allowMultiple)
{
    DialogHandle dialog = makeDialog(m_window, title);
    dialog->setFileMode(allowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QCoro::Task<QStringList> running = run(dialog.get());
    const QStringList paths = co_await running;
    QList<PickedFile> files;
    for (const QString& path : paths)
        files.append(picked(path));
    co_return files;
}

QCoro::Task<std::optional<PickedFile>> QtFilePicker::pickFile(QString title, QStringList extensions)
{
    DialogHandle dialog = makeDialog(m_window, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!extensions.isEmpty())
        dialog->setNameFilter(filterFor(extensions));
    QCoro::Task<QStringList> running = run(dialog.get());
    const QStringList paths = co_await running;
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return picked(paths.front());
}

QCoro::Task<std::optional<QString>> QtFilePicker::pickFolder(std::optional<QString> title)
{
    DialogHandle dialog = makeDialog(m_window, title.value_or(QString()));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    QCoro::Task<QStringList> running = run(dialog.get());
    const QStringList paths = co_await running;
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return QString(paths.front());
}

QCoro::Task<std::optional<QString>> QtSaveDialog::saveFile(QString title, QString proposedName, QString extension)
{
    DialogHandle dialog = makeDialog(m_window, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!extension.isEmpty()) {
        dialog->setNameFilter(filterFor({extension}));
        // Completes a name typed without an extension: "backup" with the extension "zip" is
        // returned as "backup.zip".
        dialog->setDefaultSuffix(extension);
    }
    dialog->selectFile(proposedName);
    QCoro::Task<QStringList> running = run(dialog.get());
    const QStringList paths = co_await running;
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return QString(paths.front());
}

} // namespace bx
