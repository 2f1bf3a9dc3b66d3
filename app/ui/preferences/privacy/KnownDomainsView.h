#pragma once
// The recorded domains: a search bar, the domains grouped under their first
// character with their sub-domains beneath, a busy indicator while the model
// queries, and the buttons to reload, erase and shadow the selected rows (the
// last two ask first). Names are shown as plain text.
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/preferences/privacy/DomainsPrivacyDataModel.h"
#include "platform/reactive/Published.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

class ProgressIndicator;
class SearchBar;

class KnownDomainsView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr double loadDelay = 0.5;

    explicit KnownDomainsView(std::shared_ptr<DomainsPrivacyDataModel> model, QWidget* parent = nullptr);
    ~KnownDomainsView() override;

    QTreeWidget* list() const { return list_; }
    SearchBar* searchBar() const { return search_; }
    QToolButton* reloadButton() const { return reload_; }
    QPushButton* eraseButton() const { return erase_; }
    QToolButton* shadowButton() const { return shadow_; }
    ProgressIndicator* busyIndicator() const { return busy_; }
    QLabel* failureLabel() const { return failure_; }
    // The selected rows the user can see (collapsed or filtered rows never count).
    DomainSelection visibleSelection() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();
    void selectionChanged();
    void confirmErase();
    void confirmShadow();

    std::shared_ptr<DomainsPrivacyDataModel> model_;
    Published<std::string> searchText_{std::string()};
    Published<bool> searchVisible_{true};
    SearchBar* search_ = nullptr;
    QTreeWidget* list_ = nullptr;
    ProgressIndicator* busy_ = nullptr;
    QLabel* failure_ = nullptr;
    QToolButton* reload_ = nullptr;
    QPushButton* erase_ = nullptr;
    QToolButton* shadow_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
