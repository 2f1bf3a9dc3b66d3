#pragma once
// The scrolling list of the applications the presentation model lists, in its
// order: one row per application, kept in a pool by the application's unique
// key, so a re-sort or a refiltered list moves, adds and removes rows and
// never rebuilds one (a row keeps its focus, hover and animations, and the
// list its scroll position). The list stays where the user scrolled it across
// re-sorts, details pages and reopenings, and comes back there when it fills
// again after emptying. While the status model asks for the overlay, the list
// is disabled and blurred under it.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/frame/status/UiStatusModel.h"
#include "platform/reactive/Published.h"
#include "app/ui/usage/overlay/OverlayActions.h"

class QLabel;
class QPropertyAnimation;
class QVBoxLayout;

namespace kestovar::ui {

class ConditionalOverlay;
class OverlayContainer;
class ScrollOffsetKeeper;

class AppListView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowPadding = 12;
    static constexpr int listMargin = 6;

    // How the list makes and feeds its rows.
    struct Rows {
        // A new row for the application (the list owns it).
        std::function<QWidget*(const std::shared_ptr<PresentationBundle>&)> make;
        // The application behind a row's key came back as a new object (a full refresh).
        std::function<void(QWidget*, const std::shared_ptr<PresentationBundle>&)> rebind;
        // After every batch the model delivers: the row reads its application again.
        std::function<void(QWidget*)> refresh;
        // Whether the row animates a change now (not right after it appeared); none: never.
        std::function<bool(QWidget*)> animates;
    };

    AppListView(std::shared_ptr<UiStatusModel> uiModel, Rows rows, OverlayActions actions, QWidget* parent = nullptr);
    ~AppListView() override;

    // Takes the rows again from the root's sorted list.
    void reload();

    // The rows in display order, and the row of an application (null when not listed).
    std::vector<QWidget*> rowsInOrder() const;
    QWidget* rowOf(const std::string& uniqueKey) const;
    QScrollArea* scrollArea() const { return scroll_; }
    // Where the user left the list: the vertical offset it goes back to.
    int keptScrollOffset() const { return scrollOffset_.get(); }
    // The row's move to its new place after a re-sort, while it plays (else null).
    QPropertyAnimation* moveOf(QWidget* row) const;
    // Says that nothing is listed, while no row is.
    QLabel* emptyNote() const { return emptyNote_; }
    ConditionalOverlay* overlay() const { return overlay_; }
    // The card container while the overlay shows, else null.
    OverlayContainer* overlayContainer() const;

private:
    QString emptyNoteText() const;
    // Rows that stood elsewhere before the re-sort glide from there to their new place.
    void glideFrom(const std::unordered_map<QWidget*, QPoint>& before);

    struct Entry {
        std::shared_ptr<PresentationBundle> bundle;
        QWidget* row = nullptr;
    };

    std::shared_ptr<UiStatusModel> uiModel_;
    Rows rows_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QLabel* emptyNote_ = nullptr;
    ConditionalOverlay* overlay_ = nullptr;
    Published<int> scrollOffset_{0};
    ScrollOffsetKeeper* offsetKeeper_ = nullptr;
    std::unordered_map<std::string, Entry> pool_;
    std::vector<std::string> order_;
    std::unordered_map<QWidget*, QPointer<QPropertyAnimation>> moves_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
