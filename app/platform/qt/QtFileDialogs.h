#pragma once

#include "app/platform/FilePicker.h"
#include "app/platform/SaveDialog.h"

#include <QPointer>
#include <QWidget>

namespace bx {

/// File, folder and save dialogs as QFileDialog windows over the main window. They are opened
/// without a nested event loop and awaited; when the main window goes away while a dialog is
/// open, the dialog goes with it and the awaiting call never completes.
class QtFilePicker : public FilePicker
{
public:
    explicit QtFilePicker(QWidget& window) : m_window(&window) {}

    QCoro::Task<QList<PickedFile>> pickFiles(QString title, bool allowMultiple) override;
    QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title) override;

private:
    QPointer<QWidget> m_window;
};

class QtSaveDialog : public SaveDialog
{
public:
    explicit QtSaveDialog(QWidget& window) : m_window(&window) {}

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace bx
