#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

class QIcon;
class QWidget;

namespace bx {

// The shared dialogs of every screen. Each opens a modal dialog over the window of `context`
// and completes when it closes; they touch no stored data. Titles, labels and messages passed
// in are shown as given; the dialogs' own texts are translation keys. A click outside the
// dialog (or Escape) dismisses it.

/// A line of text: the text exactly as typed (blanks only is an answer, empty is refused
/// under the field), or nothing when cancelled or dismissed.
QCoro::Task<std::optional<QString>> inputDialog(QWidget* context, QString title, QString label, QString initialText);
/// A message with a title and the caller's title icon; completes when it is closed.
QCoro::Task<> infoDialog(QWidget* context, QString title, QString message, QIcon icon);
/// True when confirmed, false when cancelled, nothing when dismissed; callers treat only
/// true as a confirmation.
QCoro::Task<std::optional<bool>> confirmationDialog(QWidget* context, QString message);
/// {"versionNote": the note} (empty accepted), or nothing when cancelled or dismissed.
QCoro::Task<std::optional<QMap<QString, QString>>> inputVersionName(QWidget* context, QString initialNote);

} // namespace bx
