/*
 * Builds the workspace page from two bars, a title row and four panels that share one
 * WorkspaceState. User actions change that state and ask it to redraw; its redrawn signal ends in
 * onRedrawn, which fits the areas, updates the bars and refreshes the panels. The first show
 * starts openingSequence, which loads the user, the unread list and the language. Longer work runs
 * in detached coroutines that hold a QPointer to the page, because the page may be deleted while
 * they wait. Signing out sets m_ended, which stops later refreshes until the screens are replaced.
 */
#include "WorkScreen.h"

#include "app/CrashHooks.h"
#include "app/Main.h"
#include "app/MyApp.h"
#include "app/TrayIcon.h"
#include "app/platform/FilePicker.h"
#include "app/platform/ProcessService.h"
#include "app/platform/StandardFolders.h"
#include "documents/DocumentServices.h"
#include "lib/base/AssetService.h"
#include "screens/accounts/AccountScreen.h"
#include "screens/summary/SummaryScreen.h"
#include "screens/workspace/CasePanel.h"
#include "screens/workspace/DocumentPanel.h"
#include "screens/workspace/RecipientPanel.h"
#include "screens/workspace/RoundReportScreen.h"
#include "screens/workspace/VersionNotifier.h"
#include "screens/workspace/SharedDialogs.h"
#include "screens/workspace/VersionPanel.h"
#include "store/Clock.h"
#include "store/DBServices.h"
#include "store/Rounds.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"

#include <QAction>
#include <QCoroSignal>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace bx {

namespace {

// Also sets the logo's height and is subtracted from the lower area in fitAreas, so a change here
// moves all three.
constexpr int TopBarHeight = 56;
constexpr char32_t SwitchOnIcon = 0xF205;  // solid toggle on
constexpr char32_t SwitchOffIcon = 0xF204; // solid toggle off

QToolButton* makeIconButton(QWidget* parent, const QString& name, char32_t icon, const QColor& colour, int size)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(cachedIcon(icon, IconStyle::Solid, colour, size));
    button->setIconSize(QSize(size, size));
    return button;
}

// A plain frame draws its line in the palette's WindowText colour, so the colour is set there.
QFrame* makeDivider(QWidget* parent, QFrame::Shape shape)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    QPalette p = line->palette();
    p.setColor(QPalette::WindowText, Theme::LightPurple);
    line->setPalette(p);
    return line;
}

// Turns a task that yields a Status into one that yields nothing, so that signOut can start it
// detached. The task is taken by value and therefore lives in this frame until it has finished.
QCoro::Task<> ignoreStatus(QCoro::Task<Status> task)
{
    const Status status = co_await task;
    (void)status;
}

} // namespace

WorkScreen::WorkScreen(MyApp& app, Account account, QWidget* parent)
    : ScreenPage(app, QStringLiteral("WorkScreen"), parent), m_app(app), m_db(app.services()), m_documents(app.documents()),
      m_account(std::move(account))
{
    // Made before everything else: the context refers to the state, and each of the four panels is
    // built with that context.
    m_state = new WorkspaceState(app.platform().clock().now(), this);
    const PanelContext context{app, m_db, m_documents, *m_state};

    auto* layout = addColumn(this, 0);
    layout->addWidget(makeTopBar());
    layout->addWidget(makeTitleRow());

    m_upper = new QWidget(this);
    auto* upper = new QHBoxLayout(m_upper);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(0);
    m_casePanel = new CasePanel(context, m_upper);
    m_versionPanel = new VersionPanel(context, m_upper);
    upper->addWidget(m_casePanel, 1);
    upper->addWidget(makeDivider(m_upper, QFrame::VLine));
    upper->addWidget(m_versionPanel, 1);
    layout->addWidget(m_upper);
    layout->addSpacing(5);
    layout->addWidget(makeDivider(this, QFrame::HLine));

    m_lower = new QWidget(this);
    auto* lower = new QHBoxLayout(m_lower);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    m_documentPanel = new DocumentPanel(context, m_lower);
    m_recipientPanel = new RecipientPanel(context, m_lower);
    lower->addWidget(m_documentPanel, 1);
    lower->addWidget(makeDivider(m_lower, QFrame::VLine));
    lower->addWidget(m_recipientPanel, 1);
    layout->addWidget(m_lower);
    layout->addStretch(1);
    layout->addWidget(makeBottomBar());

    // Export of a case: the summary screen on top of the workspace, until it is closed.
    m_state->openSummary = [&app](BXCase theCase, QString userId, QString appDirectory) {
        return SummaryScreen::open(app, std::move(theCase), std::move(userId), std::move(appDirectory));
    };
    // The profile entry: the account screen over the workspace, until it is closed.
    openAccountScreen = [&app](BXUser user) { return AccountScreen::run(app, std::move(user)); };
    // A tray message of an arrived version opens its case; the version menu opens round reports.
    m_notifier = new VersionNotifier(app, m_db, this);
    m_notifier->openCase = [this](QString caseId) {
        startDetached(openCase(std::move(caseId)), QStringLiteral("WorkScreen::openCase"));
    };
    m_versionPanel->openRoundReport = [this](BXVersion earlier, BXVersion later) { openRoundReport(earlier, later); };
    // Connected only after all four panels exist, because onRedrawn calls each of them without a
    // null check.
    connect(m_state, &WorkspaceState::redrawn, this, &WorkScreen::onRedrawn);
    connect(m_state, &WorkspaceState::unreadListRead, this, &WorkScreen::onUnreadListRead);

    // The builders above leave tooltips, titles and captions empty; this call fills them, and
    // through refreshBars it also brings the switch, the inbox and the badge in line with the
    // state.
    retranslate();
    // The panels listen from the start, with the placeholder user's id until the record is read.
    m_state->redrawNow();
}

WorkScreen::~WorkScreen() = default;

// Lays out the logo, the search field and the logout button. The bar fills its own background,
// since a plain child widget would otherwise not paint the palette's Window colour.
QWidget* WorkScreen::makeTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setAutoFillBackground(true);
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, Theme::BrandPurple);
    p.setColor(QPalette::WindowText, Theme::AccentGreen);
    bar->setPalette(p);
    bar->setFixedHeight(TopBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 4, 12, 4);

    auto* logo = new QLabel(bar);
    logo->setObjectName(QStringLiteral("logo"));
    QPixmap image;
    if (auto bytes = m_app.platform().assets().readBytes(QStringLiteral("assets/images/logo.png")))
        image.loadFromData(*bytes);
    // The image is null when the asset cannot be read and also when its bytes cannot be decoded;
    // both cases show the title as text.
    if (!image.isNull()) {
        // The logo is scaled in device pixels and then tagged with the ratio, which keeps it sharp
        // on dense screens. At a ratio of 2 it becomes (56 - 16) * 2 = 80 pixels high and still
        // takes 40 units of the bar.
        const qreal ratio = devicePixelRatioF();
        QPixmap scaled = image.scaledToHeight(qRound((TopBarHeight - 16) * ratio), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        logo->setPixmap(scaled);
    } else {
        logo->setText(MyApp::title());
    }
    row->addWidget(logo);
    row->addStretch(1);

    // The order of the pages counts: refreshBars picks index 0, the field, or index 1, the
    // spinner, by isSearching. The fixed size keeps the bar from shifting when they change places.
    m_searchStack = new QStackedWidget(bar);
    m_searchStack->setFixedSize(200, 30);
    m_search = new QLineEdit(m_searchStack);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setFixedSize(200, 30);
    m_search->addAction(cachedIcon(SearchIcon, IconStyle::Solid, Theme::BrandPurple, 14), QLineEdit::LeadingPosition);
    connect(m_search, &QLineEdit::returnPressed, this, &WorkScreen::startSearch);
    m_searchStack->addWidget(m_search);
    auto* searching = new QWidget(m_searchStack);
    auto* searchingRow = new QHBoxLayout(searching);
    searchingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new BusySpinner(10, searching);
    spinner->setObjectName(QStringLiteral("searching"));
    searchingRow->addWidget(spinner, 0, Qt::AlignCenter);
    m_searchStack->addWidget(searching);
    row->addWidget(m_searchStack);
    row->addStretch(1);

    m_logout = makeIconButton(bar, QStringLiteral("logout"), LogoutIcon, Theme::AccentGreen, 22);
    connect(m_logout, &QToolButton::clicked, this, &WorkScreen::signOut);
    row->addWidget(m_logout);
    return bar;
}

// Builds the new case button and the column headings above the upper panels. The labels start
// empty and are remembered in m_titles with their keys, from which retranslate sets the texts.
QWidget* WorkScreen::makeTitleRow()
{
    auto* titles = new QWidget(this);
    titles->setObjectName(QStringLiteral("titleRow"));
    auto* row = new QHBoxLayout(titles);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
    m_newCase = makeIconButton(titles, QStringLiteral("newCase"), NewCaseIcon, Theme::BrandPurple, 20);
    connect(m_newCase, &QToolButton::clicked, this,
            [this] { startDetached(createCase(), QStringLiteral("WorkScreen::createCase")); });
    row->addWidget(m_newCase);
    // Relative widths of the columns; empty keys are spacers.
    const std::pair<const char*, int> columns[] = {
        {"case", 5}, {"labelCreated", 6}, {"labelLastUpdated", 5}, {"", 1},
        {"version", 6}, {"sent", 4}, {"", 1}, {"confirmation", 4}, {"note", 2},
    };
    for (const auto& [key, width] : columns) {
        auto* label = new QLabel(titles);
        label->setFont(Theme::font(14, QFont::Bold));
        // With the text's own width ignored, the stretch factors alone divide the row, so headings
        // do not move with the language. The factors add up to 34, so the case heading takes 5/34
        // of the width shared by the labels.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Theme::BrandPurple);
        label->setPalette(p);
        row->addWidget(label, width);
        // An empty key starts with its terminating zero, so a spacer gets no object name and no
        // entry in m_titles, and retranslate passes it by.
        if (*key) {
            label->setObjectName(QStringLiteral("title_") + QLatin1String(key));
            m_titles.append({label, QString::fromLatin1(key)});
        }
    }
    return titles;
}

QWidget* WorkScreen::makeBottomBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setAutoFillBackground(true);
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, Theme::BrandPurple);
    p.setColor(QPalette::WindowText, Theme::AccentGreen);
    bar->setPalette(p);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 2, 12, 2);

    // Puts a button above its caption in a box of their own. The caption is a reference to the
    // member pointer, so the label made here is stored for refreshBars; the returned box is needed
    // only for the inbox badge. The stretch before each of the three boxes, with the one added at
    // the end of the bar, gives four equal gaps.
    const auto entry = [&](QToolButton* button, QLabel*& caption, const QString& captionName) {
        auto* box = new QWidget(bar);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(button, 0, Qt::AlignHCenter);
        caption = new QLabel(box);
        caption->setObjectName(captionName);
        caption->setTextFormat(Qt::PlainText);
        caption->setAlignment(Qt::AlignHCenter);
        // Set on the label itself: under the application's style sheet the bar's text colour
        // does not reach its children.
        caption->setPalette(p);
        caption->setFont(Theme::font(12.5));
        column->addWidget(caption);
        row->addStretch(1);
        row->addWidget(box);
        return box;
    };

    m_profile = makeIconButton(bar, QStringLiteral("profile"), ProfileIcon, Theme::AccentGreen, 24);
    connect(m_profile, &QToolButton::clicked, this,
            [this] { startDetached(openProfile(), QStringLiteral("WorkScreen::openProfile")); });
    entry(m_profile, m_profileName, QStringLiteral("profileName"));

    m_switch = makeIconButton(bar, QStringLiteral("caseSwitch"), SwitchOnIcon, Theme::AccentGreen, 24);
    m_switch->setCheckable(true);
    // Checked before the handler is connected, so that building the bar does not already clear the
    // selection and redraw.
    m_switch->setChecked(true);
    connect(m_switch, &QToolButton::toggled, this, [this](bool on) {
        m_state->showOpenCases = on;
        // The list is about to change to the other kind of cases, so the old selection is dropped
        // before the redraw shows it.
        m_state->clearSelection();
        m_state->redraw();
    });
    entry(m_switch, m_switchLabel, QStringLiteral("caseSwitchLabel"));

    m_inbox = makeIconButton(bar, QStringLiteral("inbox"), InboxIcon, Theme::AccentGreen, 24);
    connect(m_inbox, &QToolButton::clicked, this, [this] {
        if (m_state->unreadCount < 1)
            return;
        m_state->showUnreadOnly = !m_state->showUnreadOnly;
        m_state->clearSelection();
        m_state->redraw();
    });
    QWidget* inboxBox = entry(m_inbox, m_inboxLabel, QStringLiteral("inboxLabel"));
    // The badge is a child of the box but not in its layout, so it can lie over the button. That
    // is also why its place is set by hand: with a width hint of 40 it sits at x = 40 / 2 + 6 =
    // 26, at the top edge.
    m_inboxBadge = new QLabel(inboxBox);
    m_inboxBadge->setObjectName(QStringLiteral("inboxBadge"));
    m_inboxBadge->setAlignment(Qt::AlignCenter);
    m_inboxBadge->setStyleSheet(QStringLiteral("background:#D40D3A;color:white;border-radius:8px;padding:0 4px;"));
    m_inboxBadge->setFont(Theme::font(10, QFont::Bold));
    m_inboxBadge->setMinimumSize(16, 16);
    m_inboxBadge->move(inboxBox->sizeHint().width() / 2 + 6, 0);
    m_inboxBadge->hide();
    row->addStretch(1);
    return bar;
}

// Sets every text of the bars in the current language. It ends with refreshBars because the switch
// and inbox captions depend on the state as well as on the language.
void WorkScreen::retranslate()
{
    m_search->setPlaceholderText(m_app.translate(u"search"));
    m_newCase->setToolTip(m_app.translate(u"tooltipNewCase"));
    m_logout->setToolTip(m_app.translate(u"toolTipLogout"));
    m_profile->setToolTip(m_app.translate(u"profile"));
    m_inbox->setToolTip(m_app.translate(u"inbox"));
    for (const auto& [label, key] : std::as_const(m_titles))
        label->setText(m_app.translate(key));
    refreshBars();
}

void WorkScreen::changeEvent(QEvent* event)
{
    ScreenPage::changeEvent(event); // the texts first
    // The redraw carries the new language on to the four panels by way of onRedrawn.
    if (event->type() == QEvent::LanguageChange)
        m_state->redraw();
}

// Copies the state into the bars and never the other way round, so it may be called at any time
// after the bars are built.
void WorkScreen::refreshBars()
{
    const WorkspaceState& s = *m_state;
    // Guests get no button for new cases; createCase checks the same flag again.
    m_newCase->setVisible(!s.currentUser.guest);
    m_searchStack->setCurrentIndex(s.isSearching ? 1 : 0);
    m_profileName->setText(s.currentUser.firstName);
    // Without the block, setChecked would emit toggled, and the handler would clear the selection
    // and redraw again. When openCase selects an archived case, for instance, the switch goes off
    // here, and that case would lose its selection at once.
    m_switch->blockSignals(true);
    m_switch->setChecked(s.showOpenCases);
    m_switch->blockSignals(false);
    m_switch->setIcon(cachedIcon(s.showOpenCases ? SwitchOnIcon : SwitchOffIcon, IconStyle::Solid, Theme::AccentGreen, 24));
    m_switchLabel->setText(m_app.translate(s.showOpenCases ? u"activeCases" : u"archivedCases"));
    m_inboxLabel->setText(m_app.translate(s.showUnreadOnly ? u"unreadCases" : u"inbox"));
    m_inboxBadge->setText(QString::number(s.unreadCount));
    m_inboxBadge->setVisible(s.unreadCount >= 1);
    // The badge has no layout to size it, so it is fitted to the new number after the text is set.
    m_inboxBadge->adjustSize();
    m_inbox->setEnabled(s.unreadCount >= 1);
}

void WorkScreen::onRedrawn()
{
    // After signing out the page may still exist for a moment; its panels are then left as they
    // are.
    if (m_ended)
        return;
    fitAreas();
    refreshBars();
    m_casePanel->refresh();
    m_versionPanel->refresh();
    m_documentPanel->refresh();
    m_recipientPanel->refresh();
}

void WorkScreen::fitAreas()
{
    // Heights follow the window: the upper area half of it minus 20, the lower one half of it
    // minus the top bar and 106.
    const int h = height();
    // Neither area goes below 60. A window 800 high gives 400 - 20 = 380 above and 400 - 56 - 106
    // = 238 below; at 300 the lower figure would be 150 - 162 = -12 and becomes 60.
    m_upper->setFixedHeight(qMax(60, h / 2 - 20));
    m_lower->setFixedHeight(qMax(60, h / 2 - TopBarHeight - 106));
}

// Adapts the heights only. There is no redraw, so dragging the window's edge does not refresh the
// panels at each step.
void WorkScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitAreas();
}

void WorkScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show event comes each time the page becomes visible again, but the opening sequence must
    // run only once.
    if (m_opened)
        return;
    m_opened = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] {
        m_state->redraw();
        startDetached(openingSequence(), QStringLiteral("WorkScreen::openingSequence"));
    });
}

QString WorkScreen::fetchAppDirectory() const
{
    return m_app.platform().folders().applicationDocumentsFolder();
}

// Loads what the page needs about the signed-in user, one step after the other: the user record,
// the notifier, the login stamp, the unread cases and the language. Later steps use the user id
// that the first one puts into the state, so the order must stay. After each wait the coroutine
// asks whether the page still exists before it touches a member.
QCoro::Task<> WorkScreen::openingSequence()
{
    QPointer<WorkScreen> self(this);
    MyApp& app = m_app;
    DBServices& db = m_db;
    m_state->appDirectory = fetchAppDirectory();
    // What transfers of an earlier, killed run left in the document tree goes first.
    startDetached(DocumentServices::sweepWorkFiles(m_state->appDirectory), QStringLiteral("DocumentServices::sweepWorkFiles"));

    QCoro::Task<std::optional<DocumentSnapshot>> reading = db.findOneById(DBServices::Users, m_account.uid);
    const std::optional<DocumentSnapshot> stored = co_await reading;
    if (!self)
        co_return;
    if (stored && stored->exists()) {
        // A record that cannot be parsed is reported, and the user already in the state stays in
        // place.
        auto user = BXUser::fromJson(*stored->data);
        if (user) {
            m_state->currentUser = std::move(*user);
            // Set before updateUser is called below, which is given this same object with the new
            // login time.
            m_state->currentUser.lastLogin = m_state->loginTime;
        } else {
            db.reportFailure({DBServices::ContextEntry::user(m_account.uid)},
                             QStringLiteral("reading the user failed with Error: "), user.error());
        }
    }
    // Signing out while the record was being read has deleted the notifier and set its pointer to
    // null, although the page itself may still be there.
    if (!m_ended)
        m_notifier->follow(m_state->currentUser.userId);
    QCoro::Task<bool> stamping = db.updateUser(m_state->currentUser);
    const bool stamped = co_await stamping;
    (void)stamped;
    if (!self)
        co_return;

    // The update notice runs on its own from the next frame on.
    QTimer::singleShot(0, this, [this] { startDetached(runUpdateNotice(), QStringLiteral("WorkScreen::runUpdateNotice")); });

    QCoro::Task<QStringList> unreading = db.getListOfunreadCases(m_state->currentUser.userId);
    const QStringList unread = co_await unreading;
    if (!self || m_ended)
        co_return;
    // The list and the count are set together without a wait in between. Were they to differ, the
    // next onUnreadListRead would schedule another redraw.
    m_state->unreadCaseIds = unread;
    setTrayIcon(!unread.isEmpty(), app.platform().tray());
    m_state->unreadCount = int(unread.size());
    // A language this build does not offer falls back to English.
    QString language = m_state->currentUser.language;
    // For example, a user record with an empty or unknown language code is shown in "en".
    if (!MyApp::supportedLanguages().contains(language))
        language = QStringLiteral("en");
    const Status switched = app.setLanguage(language);
    (void)switched;
    if (!self)
        co_return;
    // Reached only when no return above was taken, so a page that was closed or signed out on the
    // way is not marked ready.
    m_ready = true;
    m_state->redraw();
}

// Brings the count and the tray icon in line with a newly read unread list, and ends a sign-in
// that has lasted too long.
void WorkScreen::onUnreadListRead()
{
    if (m_ended)
        return;
    WorkspaceState& s = *m_state;
    // Only a difference leads to a redraw, which keeps the cycle from running on: with 3 ids and a
    // count of 2, the count becomes 3 and the next reading finds them equal.
    if (int(s.unreadCaseIds.size()) != s.unreadCount) {
        const bool hasUnread = !s.unreadCaseIds.isEmpty();
        const int count = int(s.unreadCaseIds.size());
        // Put off to the next turn of the event loop, so the redraw does not start inside the
        // signal being handled. The two values are copied now and do not follow later changes of
        // the list.
        QTimer::singleShot(0, this, [this, hasUnread, count] {
            // Signed out meanwhile: the tray no longer shows this user's state.
            if (m_ended)
                return;
            setTrayIcon(hasUnread, m_app.platform().tray());
            m_state->unreadCount = count;
            m_state->redraw();
        });
    }
    // Both times are in microseconds. The age is checked only when an unread list has been read,
    // not by a timer of its own.
    const qint64 elapsed = m_app.platform().clock().now().micros() - s.loginTime.micros();
    if (elapsed > SignInLifetimeMicros)
        expireSignIn();
}

void WorkScreen::expireSignIn()
{
    signOut();
}

// Ends the session on the page at once and leaves the screen change to the next turn of the event
// loop, since the call may come from a click on a button that belongs to this page.
void WorkScreen::signOut()
{
    // A second call, such as an expiry right after a click on logout, does nothing.
    if (m_ended)
        return;
    m_ended = true;
    // The member is null before the notifier is destroyed, so no dangling pointer is left behind.
    delete std::exchange(m_notifier, nullptr);
    // The tray icon shows the signed-in user's unread state; nobody's after signing out.
    setTrayIcon(false, m_app.platform().tray());
    // The page does not wait for the answer; the screens change whether or not this task has
    // finished.
    startDetached(ignoreStatus(m_app.platform().auth().signOut()), QStringLiteral("WorkScreen::signOut"));
    MyApp* app = &m_app;
    QPointer<WorkScreen> self(this);
    // The timer hangs on the application object, because replacing the screens may delete the page
    // while the callback runs. The guarded pointer covers a page that is gone before that.
    QTimer::singleShot(0, app, [app, self] {
        if (self && app->currentScreen() == self.data())
            app->replaceScreens(makeFirstScreen(*app));
    });
}

// Shows a case known only by its id. The record is read first, and if that fails, neither the
// screens nor the selection change.
QCoro::Task<> WorkScreen::openCase(QString caseId)
{
    QPointer<WorkScreen> self(this);
    QCoro::Task<Result<BXCase>> reading = m_db.findRecord<BXCase>(DBServices::Cases, caseId);
    const Result<BXCase> theCase = co_await reading;
    if (!self || m_ended || !theCase)
        co_return;
    // The case shows in the live list of its kind, the workspace itself on top.
    while (m_app.currentScreen() != this && m_app.currentScreen())
        m_app.popScreen();
    // Old search results or the unread filter could keep the case out of the list, so both are
    // cleared and the switch is set to the case's kind before it is selected.
    m_state->searchResults.clear();
    m_state->showOpenCases = theCase->open;
    m_state->showUnreadOnly = false;
    m_state->selectCase(*theCase, -1, true);
}

void WorkScreen::openRoundReport(const BXVersion& earlier, const BXVersion& later)
{
    const WorkspaceState& s = *m_state;
    const PanelContext context{m_app, m_db, m_documents, *m_state};
    // The version's own caseId counts; the selected case stands in only for a record without one.
    const QString caseId = later.caseId.isEmpty() ? s.selectedCaseId : later.caseId;
    // The documents of both versions come from the workspace state, which the version panel fills
    // at a rebuild, so nothing is read from the store here.
    m_app.pushScreen(new RoundReportScreen(m_app, VersionPanel::actionContext(context, m_versionPanel), caseId, earlier,
                                           rounds::documentsOf(earlier.versionId, s.versionDocuments), later,
                                           rounds::documentsOf(later.versionId, s.versionDocuments), s.appDirectory));
}

// Lets one search run at a time: pressing Enter again before the result is in has no effect.
void WorkScreen::startSearch()
{
    if (!m_state->isSearching)
        startDetached(_handleSearch(), QStringLiteral("WorkScreen::_handleSearch"));
}

// Runs the search for the text in the field among the open or the archived cases, whichever the
// switch shows. The spinner replaces the field until the result is in.
QCoro::Task<> WorkScreen::_handleSearch()
{
    QPointer<WorkScreen> self(this);
    WorkspaceState& s = *m_state;
    s.isSearching = true;
    refreshBars();
    s.redraw();
    s.searchResults.clear();
    QCoro::Task<std::vector<BXCase>> searching =
        m_db.userSearchQuery(s.currentUser.userId, s.showOpenCases, m_search->text().trimmed());
    std::vector<BXCase> found = co_await searching;
    // The state is a child of the page, so the reference s is dead as soon as self is null.
    if (!self)
        co_return;
    s.searchResults = std::move(found);
    s.clearSelection();
    // Reset before refreshBars, which otherwise would keep showing the spinner.
    s.isSearching = false;
    refreshBars();
    s.redraw();
}

// Asks for a name, stores the case with the user as its only participant and then adds a first
// version to it. Afterwards the selection and the search are cleared so that the live list shows.
QCoro::Task<> WorkScreen::createCase()
{
    QPointer<WorkScreen> self(this);
    MyApp& app = m_app;
    DBServices& db = m_db;
    if (m_state->currentUser.guest)
        co_return;
    QCoro::Task<std::optional<QString>> asking = inputDialog(this, app.translate(u"newCase"), app.translate(u"theName"),
                                                             QString());
    const std::optional<QString> name = co_await asking;
    if (!self || !name)
        co_return;
    // A copy, because the page and its state may be gone while the case is being stored, and the
    // first version still needs the user's id and name.
    const BXUser user = m_state->currentUser;
    QCoro::Task<std::optional<BXCase>> creating = db.newCase(*name, QStringList{user.userId});
    const std::optional<BXCase> created = co_await creating;
    // Only the case is checked here, not the page: once the case is stored, its first version
    // follows even if the page has closed meanwhile.
    if (!created)
        co_return;
    QCoro::Task<bool> drafting = db.newVersion(user.userId, user.displayName(), *created);
    const bool drafted = co_await drafting;
    (void)drafted;
    if (!self)
        co_return;
    m_state->clearSelection();
    m_search->clear();
    m_state->searchResults.clear();
    // The store may have reported the new case while the search result was still shown.
    m_state->redraw();
}

// Waits until the account screen is closed and then reads the user record again, since it may have
// been edited there. If it cannot be read or parsed, the user in the state stays as it was.
QCoro::Task<> WorkScreen::openProfile()
{
    QPointer<WorkScreen> self(this);
    if (!openAccountScreen)
        co_return;
    QCoro::Task<> opening = openAccountScreen(m_state->currentUser);
    co_await opening;
    if (!self)
        co_return;
    const QString userId = m_state->currentUser.userId;
    QCoro::Task<std::optional<DocumentSnapshot>> reading = m_db.findOneById(DBServices::Users, userId);
    const std::optional<DocumentSnapshot> stored = co_await reading;
    if (!self || !stored || !stored->exists())
        co_return;
    if (auto user = BXUser::fromJson(*stored->data))
        m_state->currentUser = std::move(*user);
}

// Counts the whole days between the two times. With 36 hours left it gives 1, with 12 hours left
// 0, 12 hours past the deadline also 0, and 36 hours past it -1.
qint64 WorkScreen::daysLeft(Timestamp now, Timestamp deadline)
{
    constexpr qint64 MicrosPerDay = 86'400'000'000;
    // Integer division truncates towards zero, for past deadlines too.
    return (deadline.micros() - now.micros()) / MicrosPerDay;
}

// Compares the number in the bundled version file with the one in the global record and tells the
// user when the record's is higher. Without the record or the file there is no notice.
QCoro::Task<> WorkScreen::runUpdateNotice()
{
    QPointer<WorkScreen> self(this);
    MyApp& app = m_app;
    QCoro::Task<std::optional<BRixel>> reading = m_db.readGlobalTable();
    const std::optional<BRixel> global = co_await reading;
    if (!self || !global)
        co_return;
    auto text = app.platform().assets().readBytes(QStringLiteral("assets/json/version.json"));
    if (!text)
        co_return;
    bool parsed = false;
    // The number must be stored as a string of decimal digits. A missing key or a plain JSON
    // number yields an empty string, which does not parse and ends the notice.
    const qint64 own = QJsonDocument::fromJson(*text).object().value(QStringLiteral("number")).toString().toLongLong(&parsed, 10);
    if (!parsed || own >= global->version)
        co_return;
    const qint64 days = daysLeft(app.platform().clock().now(), global->deadline);
    const QIcon success = Theme::successIcon();
    // Fewer than 24 hours before the deadline, days is 0 and the user is only informed; with 36
    // hours left it is 1 and the user is still asked, unless the update is mandatory.
    if (global->mustupdate || days < 1) {
        QCoro::Task<> telling = infoDialog(this, app.translate(u"newUpdated"), app.translate(u"newUpdateMessage"), success);
        co_await telling;
    } else {
        const QString question = app.translate(u"newVersionFirstHalf") + QLatin1Char(' ') + QString::number(days) +
                                 QLatin1Char(' ') + app.translate(u"newVersionSecondHalf");
        QCoro::Task<std::optional<bool>> asking = confirmationDialog(this, question);
        const std::optional<bool> confirmed = co_await asking;
        // Holds for a "no" and also for a dialog that gave no answer.
        if (confirmed != true)
            co_return;
    }
    if (!self)
        co_return;
    QCoro::Task<> downloading = downloadUpdate(global->macos);
    co_await downloading;
    app.platform().process().exit(0);
}

// Asks for a folder and streams the installer into it. Data goes into the file from the readyRead
// handler as it arrives; the rest and the final commit follow once the reply has finished. A
// download that fails is logged and leaves no new file.
QCoro::Task<> WorkScreen::downloadUpdate(QString address)
{
    QPointer<WorkScreen> self(this);
    MyApp& app = m_app;
    QCoro::Task<std::optional<QString>> picking = app.platform().filePicker().pickFolder(std::nullopt);
    const std::optional<QString> folder = co_await picking;
    if (!folder || !self)
        co_return;
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        app.platform().crashReports().log(QStringLiteral("update download failed with Error: not a web address: ") + address);
        co_return;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // In milliseconds: the transfer is aborted after 120 seconds without any data, not after 120
    // seconds in all.
    request.setTransferTimeout(120'000);
    // The installer is streamed into the file as it arrives; the file stands only once complete.
    auto file = std::make_shared<QSaveFile>(QDir(*folder).filePath(QStringLiteral("Brixel.dmg")));
    // Declared after the manager and so destroyed before it. The manager is the reply's parent and
    // would otherwise delete it first, leaving this pointer to delete it a second time.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    bool writable = true;
    // The references point into the coroutine frame, which stays alive through the wait below, and
    // the connection ends with the reply.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&reply, file, &writable] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body of an error page, or data after a failed write, is read and dropped so that it
        // neither reaches the file nor piles up in memory.
        if (status != 200 || !writable) {
            reply->readAll();
            return;
        }
        if (!file->isOpen() && !file->open(QIODevice::WriteOnly)) {
            writable = false;
            return;
        }
        if (file->write(reply->readAll()) < 0)
            writable = false;
    });
    // A reply that has already finished does not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished()) {
        auto finishing = qCoro(reply.get(), &QNetworkReply::finished);
        co_await finishing;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool saved = false;
    if (status == 200 && reply->error() == QNetworkReply::NoError && writable) {
        if (!file->isOpen())
            writable = file->open(QIODevice::WriteOnly);
        // Writes what is still in the reply after the last readyRead. Only commit gives the file
        // its final name, so a failed write leaves an older file of that name untouched.
        if (writable && file->write(reply->readAll()) >= 0)
            saved = file->commit();
    }
    if (!saved) {
        file->cancelWriting();
        app.platform().crashReports().log(QStringLiteral("update download failed with Error: ") +
                                          (reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                                     : QStringLiteral("status %1").arg(status)));
        co_return;
    }
    if (!self)
        co_return;
    QCoro::Task<> telling = infoDialog(this, app.translate(u"newUpdated"), app.translate(u"updateComplete"),
                                       Theme::successIcon());
    co_await telling;
}

// Looks up the icon for a file extension, given in lower case and without the dot: "docx" finds
// the same icon as "doc", while anything not in the table gets the general file icon. The table is
// built once, at the first call.
FileIcon WorkScreen::getFileIcon(const QString& extension)
{
    static const QHash<QString, FileIcon> icons = [] {
        QHash<QString, FileIcon> table;
        // An extension that is listed twice keeps the icon of its first entry, so the order of the
        // calls below would decide.
        const auto add = [&table](std::initializer_list<const char*> extensions, FileIcon icon) {
            for (const char* e : extensions)
                if (!table.contains(QLatin1String(e)))
                    table.insert(QLatin1String(e), icon);
        };
        add({"pdf"}, {0xF1C1, IconStyle::Regular});
        add({"zip"}, {0xF1C6, IconStyle::Solid});
        add({"doc", "docx"}, {0xF1C2, IconStyle::Regular});
        add({"xls", "xlsx", "ods"}, {0xF1C3, IconStyle::Regular});
        add({"ppt", "pptx", "odp"}, {0xF1C4, IconStyle::Regular});
        add({"txt", "rtf", "odt"}, {0xF15C, IconStyle::Regular});
        add({"jpg", "jpeg", "png", "gif", "ico", "bmp", "tiff", "webp", "svg"}, {0xF1C5, IconStyle::Regular});
        add({"avi", "mov", "mkv", "wmv", "m4v", "mpg", "mpeg", "3gp", "webm"}, {0xF1C8, IconStyle::Regular});
        add({"cpp", "cs", "java", "py", "js", "rb", "ts", "go", "php", "swift", "rs", "html", "css", "scss", "jsx",
             "tsx", "json", "xml", "yaml", "yml", "ini", "env"},
            {0xF1C9, IconStyle::Regular});
        add({"mid", "midi", "aiff", "opus", "ape", "alac", "flac", "ogg", "wma", "aac", "mp3", "pcm", "wav"},
            {0xF1C7, IconStyle::Regular});
        add({"csv"}, {0xF6DD, IconStyle::Solid});
        return table;
    }();
    return icons.value(extension, FileIcon{0xF15B, IconStyle::Regular});
}

} // namespace bx
