/*
 * Joins a lock model and a domain data model behind one stacked widget. The pane subscribes to the
 * lock's state; the change to unlocked leads to showContent(), which fills the stack with the two
 * domain lists and drops the locked view. Both lists share the one data model.
 */
#pragma once
// The Privacy pane: locked when it is made, its content (the recorded and the
// shadowed domains) built only once the user has authenticated, and kept until
// the pane goes with its window.
#include <QStackedWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/history/HistoryStore.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/privacy/DomainsPrivacyDataModel.h"
#include "app/ui/preferences/privacy/LocalAuthenticationModel.h"
#include "app/ui/preferences/privacy/PrivacyAuthenticator.h"
#include "platform/log/Log.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

class HelpButton;
class KnownDomainsView;
class PrivacyLockedView;
class ShadowedDomainsView;

struct PrivacyPaneEnvironment {
    std::shared_ptr<HistoryStore> historyStore;
    // Weak, so the pane's copy of the environment does not keep the presentation model alive.
    std::weak_ptr<PresentationAppTreeModel> presentationModel;
    // polkit on the system bus when absent.
    std::shared_ptr<PrivacyAuthenticator> authenticator;
    // May be empty: the help button then does nothing. Otherwise it receives helpAnchor().
    std::function<void(const std::string& anchor)> openHelp;
};

class PrivacyPreferencesPane final : public PreferencePane {
    Q_OBJECT
  public:
    explicit PrivacyPreferencesPane(PrivacyPaneEnvironment environment, QWidget* parent = nullptr);
    ~PrivacyPreferencesPane() override;

    QString identifier() const override { return QStringLiteral("PrivacyPreferences"); }
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override { return QStringLiteral("PrivacyPreferences"); }

    const std::shared_ptr<LocalAuthenticationModel>& lock() const { return lock_; }
    const std::shared_ptr<DomainsPrivacyDataModel>& domains() const { return domains_; }
    // Null once the content is shown, because showContent() discards the view.
    PrivacyLockedView* lockedView() const { return locked_; }
    // Absent while locked.
    QWidget* content() const { return content_; }
    // This and the next two accessors return null until showContent() has run.
    KnownDomainsView* knownDomains() const { return known_; }
    ShadowedDomainsView* shadowedDomains() const { return shadowed_; }
    HelpButton* helpButton() const { return help_; }

  private:
    // Returns at once when the content exists, so a repeated unlocked value builds nothing twice.
    void showContent();

    PrivacyPaneEnvironment environment_;
    Logger log_{"PrivacyPreferencesViewController"};
    std::shared_ptr<LocalAuthenticationModel> lock_;
    std::shared_ptr<DomainsPrivacyDataModel> domains_;
    QStackedWidget* stack_ = nullptr;
    PrivacyLockedView* locked_ = nullptr;
    QWidget* content_ = nullptr;
    KnownDomainsView* known_ = nullptr;
    ShadowedDomainsView* shadowed_ = nullptr;
    HelpButton* help_ = nullptr;
    // The sinks capture the pane, so the destructor clears them before anything else.
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
