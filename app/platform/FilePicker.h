#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace bx {

/// A file the user chose.
struct PickedFile
{
    QString name; // file name with extension, no folder
    QString path; // absolute path
    qint64 size = 0;

    bool operator==(const PickedFile&) const = default;
};

/// The desktop's native file and folder dialogs, shown over the main window. Each call
/// completes when the user has answered; a cancelled dialog yields nothing.
class FilePicker
{
public:
    virtual ~FilePicker() = default;

    virtual QCoro::Task<QList<PickedFile>> pickFiles(QString title, bool allowMultiple) = 0;
    /// `extensions` without the point ("pdf"); empty: any file.
    virtual QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title) = 0;
};

} // namespace bx
