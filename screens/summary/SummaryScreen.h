#pragma once

#include "screens/ScreenPage.h"
#include "store/records/BXCase.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace bx {

class AppBar;
class DBServices;
class DocumentServices;
class MyApp;

/// The summary of one case: a PDF with every sent version of the case (date, sender, note,
/// recipients and documents with their change status), shown in a viewer with paging,
/// scrolling and zoom, and the export of that PDF together with the changed documents as a
/// ZIP archive.
///
/// The PDF is built once when the screen is made; until it is there a progress indicator
/// stands in the body and the export button does nothing.
///
/// Widgets by object name: "back", "export" (the download button in the title bar), "busy"
/// (the progress indicator) and "pdfView" (the viewer, once the PDF is built).
class SummaryScreen : public ScreenPage
{
    Q_OBJECT
public:
    /// Font Awesome solid: the download arrow and the back arrow.
    static constexpr char32_t DownloadIcon = 0xF019;

    /// The screen for `theCase` as the user `userId` sees it; `appDirectory` is the root of
    /// the local document tree. Uses the frame's document service (MyApp::documents()). Push it
    /// with MyApp::pushScreen; the back button pops it.
    SummaryScreen(MyApp& app, BXCase theCase, QString userId, QString appDirectory, QWidget* parent = nullptr);
    /// The same on a document service of the caller's, which must outlive the screen.
    SummaryScreen(MyApp& app, DocumentServices& documents, BXCase theCase, QString userId, QString appDirectory,
                  QWidget* parent = nullptr);
    ~SummaryScreen() override;

    /// Pushes a new summary screen on top of the current one and completes when it is closed
    /// (popped or otherwise deleted).
    static QCoro::Task<> open(MyApp& app, BXCase theCase, QString userId, QString appDirectory);

    /// Gathers the summary of the case and lays it out; completes with the PDF's bytes. Started
    /// once by the constructor, whose result the screen shows.
    QCoro::Task<QByteArray> buildPdf();
    /// Packs the PDF and the changed documents of every version the user takes part in into a
    /// ZIP archive, asks where to save it and saves it there; the outcome is a transient
    /// message. Does nothing while the PDF is not built yet.
    QCoro::Task<> savePdfToDisk();

    /// The PDF's bytes once built.
    [[nodiscard]] const std::optional<QByteArray>& pdf() const { return m_pdf; }
    [[nodiscard]] const BXCase& theCase() const { return m_case; }

signals:
    /// The PDF is built and shown.
    void pdfShown();
    /// A run of savePdfToDisk ended (its message is shown).
    void exportFinished();

private:
    QCoro::Task<> showPdf();
    void retranslate() override;

    MyApp& m_app;
    DocumentServices& m_documents;
    DBServices& m_services;
    BXCase m_case;
    QString m_userId;
    QString m_appDirectory;
    std::optional<QByteArray> m_pdf;
    AppBar* m_bar = nullptr;
    QToolButton* m_export = nullptr;
    QStackedWidget* m_body = nullptr;
    QProgressBar* m_busy = nullptr;
};

} // namespace bx
