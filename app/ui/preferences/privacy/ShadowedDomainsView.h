#pragma once
// The shadowed domains: a search bar, the list, "Delete" for the selected rows
// the user can see, and, when the stored list can no longer be read (its key
// is lost), a note with the way to forget it.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/preferences/privacy/DomainsPrivacyDataModel.h"
#include "platform/reactive/Published.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

class SearchBar;

class ShadowedDomainsView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr double loadDelay = 0.5;

    explicit ShadowedDomainsView(std::shared_ptr<DomainsPrivacyDataModel> model, QWidget* parent = nullptr);
    ~ShadowedDomainsView() override;

    QListWidget* list() const { return list_; }
    SearchBar* searchBar() const { return search_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* unreadableNote() const { return unreadable_; }
    QPushButton* forgetButton() const { return forget_; }
    // The selected rows the current search shows; rows it hides are never acted on.
    std::vector<std::string> visibleSelection() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();
    void applyFilter();
    void selectionChanged();
    void confirmForget();

    std::shared_ptr<DomainsPrivacyDataModel> model_;
    Published<std::string> searchText_{std::string()};
    Published<bool> searchVisible_{true};
    SearchBar* search_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* unreadable_ = nullptr;
    QPushButton* forget_ = nullptr;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
