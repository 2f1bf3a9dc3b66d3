#include "app/ui/preferences/privacy/PrivacyPreferencesPane.h"

#include "app/ui/preferences/window/PaneIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/frame/host/SearchBar.h"
#include "app/ui/preferences/privacy/KnownDomainsView.h"
#include "app/ui/preferences/privacy/PolkitAuthenticator.h"
#include "app/ui/preferences/privacy/PrivacyLockedView.h"
#include "app/ui/preferences/privacy/ShadowedDomainsView.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

namespace {

QLabel* privacyHeadline(const char* text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(localized(text)), parent);
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

PrivacyPreferencesPane::PrivacyPreferencesPane(PrivacyPaneEnvironment environment, QWidget* parent)
    : PreferencePane(parent), environment_(std::move(environment)) {
    if (!environment_.authenticator) environment_.authenticator = std::make_shared<PolkitAuthenticator>();
    lock_ = LocalAuthenticationModel::make(environment_.authenticator);
    domains_ = DomainsPrivacyDataModel::make(environment_.historyStore, environment_.presentationModel);
    setAccessibleName(toolbarLabel());
    setPreferredSize(QSize(680, 460));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    locked_ = new PrivacyLockedView(lock_, stack_);
    stack_->addWidget(locked_);

    auto answered = std::make_shared<bool>(false);
    subscriptions_.push_back(
        lock_->state.publisher().sink([this, answered](LocalAuthenticationModel::State state) {
            // The first value is the initial lock, not an answer.
            if (!std::exchange(*answered, true)) return;
            // The authentication dialog had the keyboard: give it back to the window, whatever the outcome.
            if (QWidget* top = window(); top && top->isVisible()) {
                top->raise();
                top->activateWindow();
            }
            if (state == LocalAuthenticationModel::State::unlocked) showContent();
        }));
}

PrivacyPreferencesPane::~PrivacyPreferencesPane() {
    subscriptions_.clear();
    log_.debug("==================== PrivacyPreferencesViewController deinit");
}

QString PrivacyPreferencesPane::toolbarLabel() const {
    return QString::fromStdString(localized("Privacy", "Toolbar item name for the privacy preferences pane"));
}

QIcon PrivacyPreferencesPane::toolbarImage() const {
    // The desktop's icon where its theme has one, else our own raised hand.
    return paneIcon({QStringLiteral("security-high"), QStringLiteral("preferences-system-privacy")}, PaneGlyph::hand);
}

void PrivacyPreferencesPane::showContent() {
    if (content_) return;
    // Built only now: nothing of the history exists in the pane while it is locked.
    content_ = new QWidget(stack_);
    auto* layout = new QVBoxLayout(content_);
    auto* lists = new QHBoxLayout();
    // Both search fields take the keyboard a moment after they appear and the
    // last one made wins: the recorded list's is made last.
    shadowed_ = new ShadowedDomainsView(domains_, content_);
    known_ = new KnownDomainsView(domains_, content_);
    auto* knownColumn = new QVBoxLayout();
    knownColumn->addWidget(privacyHeadline("Known domains", known_->list(), content_));
    knownColumn->addWidget(known_, 1);
    auto* shadowedColumn = new QVBoxLayout();
    shadowedColumn->addWidget(privacyHeadline("Shadowed domains", shadowed_->list(), content_));
    shadowedColumn->addWidget(shadowed_, 1);
    lists->addLayout(knownColumn, 1);
    lists->addLayout(shadowedColumn, 1);
    layout->addLayout(lists, 1);
    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    help_ = new HelpButton(
        [this] {
            if (environment_.openHelp) environment_.openHelp(helpAnchor().toStdString());
        },
        content_);
    help_->setAccessibleName(QString::fromStdString(localized("Help", "Help button accessibility label")));
    bottom->addWidget(help_);
    layout->addLayout(bottom);
    stack_->addWidget(content_);
    stack_->setCurrentWidget(content_);
    // The locked view is of no more use: the pane never locks again.
    stack_->removeWidget(locked_);
    locked_->deleteLater();
    locked_ = nullptr;
    setFocusProxy(known_->searchBar());
    // Tab goes through the recorded list, then the shadowed one, then help.
    const std::vector<QWidget*> order = {known_->searchBar()->field(),
                                         known_->list(),
                                         known_->reloadButton(),
                                         known_->eraseButton(),
                                         known_->shadowButton(),
                                         shadowed_->searchBar()->field(),
                                         shadowed_->list(),
                                         shadowed_->deleteButton(),
                                         shadowed_->forgetButton(),
                                         help_};
    for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace kestovar::ui
