/*
 * Shows a user's profile for editing and saves it, with an optional change of password. run() puts
 * the screen up and waits until it closes; the constructor builds a loading page and a profile
 * page, and the first show starts loadStorageFigures(), which fills in the figures and switches to
 * the profile. The update button starts updateProfile(), which changes the password first and
 * writes the user's record only after that. Both are coroutines that may resume after the screen
 * has been destroyed, so they check a QPointer before they touch it again.
 */
#include "AccountScreen.h"

#include "app/AppBar.h"
#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "app/platform/Platform.h"
#include "app/platform/PreferencesService.h"
#include "screens/accounts/BusyIndicator.h"
#include "screens/accounts/ScreenClosing.h"
#include "screens/workspace/SharedDialogs.h"
#include "screens/workspace/VersionNotifier.h"
#include "store/DBServices.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"

#include <QAction>
#include <QCheckBox>
#include <QCoroSignal>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace bx {

namespace {

// Names of the fields that only this screen has. Like the ProfileForm names they are keys into
// m_fields and m_labels and also the widgets' object names.
const QString CaseNumbers = QStringLiteral("case_numbers");
const QString Guest = QStringLiteral("guest");
const QString UsedStorage = QStringLiteral("used_storage");

/// The service's message without its bracketed parts ("[code]"), as one sentence.
QString refusalMessage(const Error& error)
{
    // The match is the shortest one, so in "[a] Too short [b]" the words between the brackets
    // survive and the result is "Too short.". A text that already ends with a full stop gets no
    // second one.
    static const QRegularExpression bracketed(QStringLiteral("\\[.*?\\]"));
    QString text = error.text();
    text.remove(bracketed);
    text = text.trimmed();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

} // namespace

AccountScreen::AccountScreen(MyApp& app, DBServices& services, BXUser user, QWidget* parent)
    : ScreenPage(app, QStringLiteral("AccountScreen"), parent), m_app(app), m_services(services), m_user(std::move(user))
{
    // Stand in until loadStorageFigures() has the real figures; the page that shows them stays
    // hidden until then.
    m_info.size = -1;
    m_info.cases = 0;

    auto* outer = addColumn(this);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pages"));
    outer->addWidget(m_pages);

    // While loading: the indicator alone, no title bar.
    auto* loading = new QWidget(m_pages);
    loading->setObjectName(QStringLiteral("loading"));
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new BusyIndicator(loading), 0, Qt::AlignCenter);
    // The order of the two pages counts: loading is index 0 and the profile index 1, and
    // loadStorageFigures() switches by number.
    m_pages->addWidget(loading);

    auto* shown = new QWidget(m_pages);
    shown->setObjectName(QStringLiteral("profile"));
    auto* layout = addColumn(shown);
    QToolButton* back = addBackButton(addTitleBar(shown, layout), 20);
    connect(back, &QToolButton::clicked, this, &AccountScreen::goBack);

    auto* scroll = new QScrollArea(shown);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(32, 24, 32, 24);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(20);
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);

    addField(grid, 0, 0, ProfileForm::FirstName, QStringLiteral("firstName"), m_user.firstName, true, PencilIcon);
    addField(grid, 0, 1, ProfileForm::LastName, QStringLiteral("lastName"), m_user.lastName, true, PencilIcon);
    addField(grid, 0, 2, ProfileForm::Company, QStringLiteral("company"), m_user.company, true, PencilIcon);
    addField(grid, 1, 0, ProfileForm::Telephone, QStringLiteral("telephone"), m_user.telephone, true, PencilIcon);
    addField(grid, 1, 1, ProfileForm::Country, QStringLiteral("country"), m_user.country, true, PencilIcon);
    // Starts empty and is filled by showFigures(), as is the used storage; the account type
    // further down gets its text from retranslate(), because it is a translated word.
    addField(grid, 1, 2, CaseNumbers, QStringLiteral("casesCreated"), QString(), false, LockIcon);
    addField(grid, 2, 0, ProfileForm::Email, QStringLiteral("email"), m_user.email, false, LockIcon);
    // The password lines start empty, and leaving both empty means no change of password. Icon 0
    // matches neither the pencil nor the lock, so addField() adds no picture.
    QLineEdit* password = addField(grid, 2, 1, ProfileForm::Password, QStringLiteral("newPassword"), QString(), true, 0);
    QLineEdit* confirm = addField(grid, 2, 2, ProfileForm::ConfirmPassword, QStringLiteral("confirmPassword"), QString(), true,
                                  0);
    m_eyes = new PasswordEyes(password, confirm, this);

    // Row 4: the language, one choice of seven. A stored code that is none of them selects nothing.
    m_languages = buildLanguageRow(content, m_user.language);
    grid->addLayout(m_languages.layout, 3, 0, 1, 3);

    // Row 5: the update button.
    m_update = new QPushButton(content);
    m_update->setObjectName(QStringLiteral("updateProfile"));
    connect(m_update, &QPushButton::clicked, this, &AccountScreen::startUpdate);
    grid->addWidget(m_update, 4, 0, 1, 3, Qt::AlignCenter);

    // Row 6: account type and used storage.
    addField(grid, 5, 0, Guest, QStringLiteral("accountType"), QString(), false, LockIcon);
    QLineEdit* storage = addField(grid, 5, 1, UsedStorage, QStringLiteral("usedStorage"), QString(), false, 0);
    m_storageInfo = new QLabel(content);
    m_storageInfo->setObjectName(QStringLiteral("storageInfo"));
    m_storageInfo->setPixmap(Theme::icon(InfoIcon, IconStyle::Solid, Theme::BrandPurple, 18).pixmap(18, 18));
    m_storageInfo->setStyleSheet(QStringLiteral(
        "QToolTip { color: #03F59D; background-color: #5610D4; border: 1px solid #5610D4; border-radius: 8px; padding: 6px; }"));
    // The line edit's parent is the inner row that addField() made, so the info icon lands right
    // beside the edit and not in a grid cell of its own.
    if (auto* cell = qobject_cast<QHBoxLayout*>(storage->parentWidget()->layout()))
        cell->addWidget(m_storageInfo);
    // Row 7: tray messages of arrived versions, on this machine for this user, kept at once.
    m_notifications = new QCheckBox(content);
    m_notifications->setObjectName(QStringLiteral("notifications"));
    // Set before the signal is connected, so showing the stored choice does not write it back.
    m_notifications->setChecked(VersionNotifier::isEnabled(m_app.platform().preferences(), m_user.userId));
    connect(m_notifications, &QCheckBox::toggled, this, [this](bool on) {
        VersionNotifier::setEnabled(m_app.platform().preferences(), m_user.userId, on);
    });
    grid->addWidget(m_notifications, 6, 0, 1, 3);
    // The empty row at the bottom takes the spare height, which keeps the fields together at the
    // top.
    grid->setRowStretch(7, 1);

    scroll->setWidget(content);
    // The page's lavender shows through the scrolled area.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    m_pages->addWidget(shown);
    m_pages->setCurrentIndex(0);

    // Both look up fields and labels by name and use the widgets made above, so they come last.
    showFigures();
    retranslate();
}

// Covers a screen that is destroyed without goBack(), for instance together with its window: run()
// waits for this signal and would otherwise never resume. m_closed keeps the signal to one
// emission.
AccountScreen::~AccountScreen()
{
    if (!m_closed) {
        m_closed = true;
        emit closed();
    }
}

QCoro::Task<> AccountScreen::run(MyApp& app, DBServices& services, BXUser user)
{
    auto* screen = new AccountScreen(app, services, std::move(user));
    // The wait hangs on this separate object, owned by the coroutine, and not on the screen, which
    // may be destroyed while it is closing.
    auto closing = std::make_unique<ScreenClosing>();
    // The queued delivery lets goBack() finish popping the screen, or the destructor finish,
    // before the waiting coroutine goes on. The relay uses nothing of the screen, so it also works
    // once the screen is gone.
    connect(screen, &AccountScreen::closed, closing.get(), [relay = closing.get()] { emit relay->closed(true); },
            Qt::QueuedConnection);
    app.pushScreen(screen);
    auto waiting = qCoro(closing.get(), &ScreenClosing::closed);
    co_await waiting;
}

QCoro::Task<> AccountScreen::run(MyApp& app, BXUser user)
{
    QCoro::Task<> running = run(app, app.services(), std::move(user));
    co_await running;
}

// Builds one cell, a label above a line edit, and files both under `name`, which must be unique on
// the screen because a second insert would replace the first. For the case count the edit is
// called "case_numbers", its label "case_numbersLabel", and the label's text comes from the key
// "casesCreated". That text is not set here but in retranslate().
QLineEdit* AccountScreen::addField(QGridLayout* grid, int row, int column, const QString& name, const QString& labelKey,
                                   const QString& value, bool editable, char32_t icon)
{
    auto* box = new QWidget(grid->parentWidget());
    auto* cell = new QVBoxLayout(box);
    cell->setContentsMargins(0, 0, 0, 0);
    cell->setSpacing(4);
    auto* label = new QLabel(box);
    label->setObjectName(name + QStringLiteral("Label"));
    auto* line = new QWidget(box);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(value, line);
    edit->setObjectName(name);
    edit->setReadOnly(!editable);
    // Takes a read-only field out of the tab order and keeps clicks from focusing it.
    if (!editable)
        edit->setFocusPolicy(Qt::NoFocus);
    lineLayout->addWidget(edit, 1);
    label->setBuddy(edit);
    if (icon == PencilIcon)
        edit->addAction(Theme::icon(icon, IconStyle::Solid, Theme::BrandPurple, 18), QLineEdit::TrailingPosition);
    else if (icon == LockIcon)
        edit->addAction(Theme::icon(icon, IconStyle::Solid, Qt::gray, 18), QLineEdit::TrailingPosition);
    cell->addWidget(label);
    cell->addWidget(line);
    cell->addStretch(1);
    grid->addWidget(box, row, column);
    m_fields.insert(name, edit);
    m_labels.insert(name, label);
    m_labelKeys.insert(name, labelKey);
    return edit;
}

void AccountScreen::retranslate()
{
    // Renews the labels through their stored keys. What the user has typed stays, because of the
    // line edits only the account type is written here.
    for (auto it = m_labels.cbegin(); it != m_labels.cend(); ++it)
        it.value()->setText(m_app.translate(m_labelKeys.value(it.key())));
    m_languages.label->setText(m_app.translate(u"selectLanguage"));
    m_update->setText(m_app.translate(u"updateProfile"));
    m_fields.value(Guest)->setText(m_app.translate(m_user.guest ? u"guest" : u"fullMember"));
    m_storageInfo->setToolTip(m_app.translate(u"storageInformation"));
    m_notifications->setText(m_app.translate(u"notifyNewVersions"));
}

void AccountScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget is shown again each time it comes back into view, but the figures are loaded only
    // the first time.
    if (m_loadStarted)
        return;
    // Set before the timer is started, so a second show that comes before the timer fires starts
    // no second load. The timer is tied to this screen and does not fire once it is destroyed.
    m_loadStarted = true;
    // Read once the screen has been drawn for the first time.
    QTimer::singleShot(0, this, [this] {
        startDetached(loadStorageFigures(), QStringLiteral("AccountScreen::loadStorageFigures"));
    });
}

QCoro::Task<> AccountScreen::loadStorageFigures()
{
    // The user can leave while the figures are being read. The pointer turns null when the screen
    // is destroyed, and no member may be used after the wait until it has been checked.
    QPointer<AccountScreen> self(this);
    QCoro::Task<BXUserInfo> reading = m_services.getUserInfo(m_user.userId);
    const BXUserInfo info = co_await reading;
    if (!self)
        co_return;
    m_info = info;
    m_size = DBServices::convertSize(info.size);
    m_loading = false;
    showFigures();
    m_pages->setCurrentIndex(1);
}

QString AccountScreen::storageText() const
{
    // Two decimals in any case: a size of 1.5 reads "1.50", then a space and the unit.
    return QString::number(m_size.size, 'f', 2) + QLatin1Char(' ') + m_size.unit;
}

void AccountScreen::showFigures()
{
    m_fields.value(CaseNumbers)->setText(QString::number(m_info.cases));
    m_fields.value(UsedStorage)->setText(storageText());
}

void AccountScreen::goBack()
{
    if (m_closed)
        return;
    // Set before the signal goes out, so neither a second click nor the destructor announces the
    // closing again.
    m_closed = true;
    emit closed();
    // Pops only when this screen is the one on top; otherwise the call would take away a different
    // screen.
    if (m_app.currentScreen() == this)
        m_app.popScreen();
}

void AccountScreen::startUpdate()
{
    // The click handler cannot wait for a coroutine, so it runs detached, under a name that
    // identifies it.
    startDetached(updateProfile(), QStringLiteral("AccountScreen::updateProfile"));
}

QCoro::Task<> AccountScreen::updateProfile()
{
    // Guards each step after a wait, as in loadStorageFigures(). The references below are taken
    // now, while the screen is certain to exist.
    QPointer<AccountScreen> self(this);
    MyApp& app = m_app;
    DBServices& services = m_services;
    // Reads through the screen's own widgets, so it may be used only before the first wait; all
    // inputs are therefore collected up front.
    const auto text = [this](const QString& name) { return m_fields.value(name)->text().trimmed(); };

    QString company = text(ProfileForm::Company);
    // An empty company is stored as the word for an individual in the language now shown.
    if (company.isEmpty())
        company = app.translate(u"individual");
    const QString telephone = text(ProfileForm::Telephone);
    QString language = m_languages.chosen(m_user.language);
    // Applies when no language is selected, as with a stored code that is none of the seven.
    if (language.isEmpty())
        language = QStringLiteral("en");
    QString password = text(ProfileForm::Password);
    const QString confirmation = text(ProfileForm::ConfirmPassword);
    // Decided on the trimmed text, so a password of spaces alone counts as none.
    const bool changesPassword = !password.isEmpty();

    m_user.firstName = text(ProfileForm::FirstName);
    m_user.lastName = text(ProfileForm::LastName);
    m_user.company = company;
    m_user.country = text(ProfileForm::Country);
    m_user.telephone = telephone.isEmpty() ? QStringLiteral("-") : telephone;
    m_user.language = language;
    // A copy of its own, so what is written and compared after the waits does not depend on the
    // screen.
    const BXUser user = m_user;

    // Also catches a confirmation typed without a password. Nothing has been sent to a service at
    // this point.
    if (password != confirmation) {
        QCoro::Task<> telling = infoDialog(this, app.translate(u"errorOperation"), app.translate(u"passwordsDoNotMatch"),
                                           Theme::failureIcon());
        co_await telling;
        co_return;
    }

    // The password goes first because the service may refuse it; each refusal returns from here,
    // and the user's record is then not written.
    if (changesPassword) {
        CloudAuth& auth = app.platform().auth();
        QCoro::Task<std::optional<Account>> asking = auth.currentAccount();
        const std::optional<Account> account = co_await asking;
        // The frame, the store service and the workspace may be gone with the screen.
        if (!self)
            co_return;
        // Without a signed-in account there is nobody whose password could be changed, so the
        // update ends with a message.
        if (!account || !account->isValid()) {
            QCoro::Task<> telling = infoDialog(self, app.translate(u"errorOperation"), app.translate(u"accountNotUpdated"),
                                               Theme::failureIcon());
            co_await telling;
            co_return;
        }
        QCoro::Task<Status> changing = auth.changePassword(password);
        password.clear();
        const Status changed = co_await changing;
        if (!self)
            co_return;
        if (!changed) {
            // The report gets the full error text and its stack trace, tied to the account, while
            // the dialog shows only the shortened sentence from refusalMessage().
            CrashReports& reports = app.platform().crashReports();
            reports.setUserIdentifier(account->uid);
            reports.setCustomKey(QStringLiteral("user email"), account->email);
            reports.setCustomKey(QStringLiteral("userId"), account->uid);
            reports.log(QStringLiteral("Udating password failed with Error: ") + changed.error().text() +
                        QStringLiteral(", ") + changed.error().stackTrace());
            QCoro::Task<> telling = infoDialog(self, app.translate(u"errorOperation"), refusalMessage(changed.error()),
                                               Theme::failureIcon());
            co_await telling;
            co_return;
        }
    }

    QCoro::Task<bool> writing = services.updateUser(user);
    const bool written = co_await writing;
    // The write itself has finished by now; if the screen is gone, only the message and the change
    // of language are dropped.
    if (!self)
        co_return;
    // A record that could not be written is not reported as updated (updateUser has logged it).
    QCoro::Task<> telling = written
        ? infoDialog(self, app.translate(u"success"), app.translate(u"accountUpdated"), Theme::successIcon())
        : infoDialog(self, app.translate(u"errorOperation"), app.translate(u"accountNotUpdated"), Theme::failureIcon());
    co_await telling;
    if (!self)
        co_return;
    // Without a password change the saved language applies at once; with one, at the next start
    // of the workspace. A code that is not offered keeps the current language.
    if (written && !changesPassword && MyApp::supportedLanguages().contains(user.language))
        (void)app.setLanguage(user.language);
}

} // namespace bx
