#pragma once
// The row of one top-level application in the popover's list: the allow check
// box while filtering, the icon greyed when the application is cut off, its
// name with the chosen indication, its usage as a bar with the byte count, and
// a details chevron under the pointer (always with a screen reader, and while
// the row holds the keyboard focus). A list keeps one row per unique key and
// moves it; it rebinds a row with setBundle() when the tree replaced the node.
#include <QCheckBox>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/model/PresentationBundle.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/usage/rows/UsageViewContext.h"

class QMenu;

namespace kestovar::ui {

class AppIconView;
class BundleIndicationsView;
class ChevronButton;
class DynamicProgressBar;
class ElidedLabel;
class SlideInSlot;

class RootBundleListRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kIconSide = 38;
    // Changes animate only from this long after the row appears, so a list that
    // orders itself right after opening does not play its first moves.
    static constexpr double kAnimationDelay = 0.5;

    RootBundleListRow(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle,
                      QWidget* parent = nullptr);
    ~RootBundleListRow() override;

    const std::string& uniqueKey() const { return uniqueKey_; }
    const std::shared_ptr<PresentationBundle>& bundle() const { return bundle_; }
    void setBundle(std::shared_ptr<PresentationBundle> bundle);
    // Reads the bundle, the root and the status model again (the list calls it
    // after each delivered batch; announced changes schedule it by themselves).
    void refresh();

    QCheckBox* checkBox() const { return checkBox_; }
    // The box's place: it slides in when filtering starts and fades out when it stops.
    SlideInSlot& checkBoxSlot() const { return *checkSlot_; }
    QToolButton* detailsButton() const;
    ChevronButton& chevron() const { return *details_; }
    // Changes animate: from kAnimationDelay after the row appears, unless the desktop asks for less motion.
    bool animatesChanges() const { return motion_; }
    // The chevron draws itself (under the pointer, with the keyboard in the row, or for a screen reader);
    // concealed it keeps its place in the Tab order.
    bool detailsShown() const;
    const AppIconView& icon() const { return *icon_; }
    const ElidedLabel& nameLabel() const { return *name_; }
    const DynamicProgressBar& usageBar() const { return *bar_; }
    const BundleIndicationsView& indications() const { return *indications_; }
    bool hovered() const { return hovered_; }
    // The keyboard focus is on the row's box or chevron: the row draws a ring.
    bool focusInside() const { return focusInside_; }
    // The context menu of the row (its one action shows the application's file).
    QMenu* makeContextMenu();

signals:
    // The user flipped the check box; the bundle was told already.
    void toggledByUser(bool enabled);
    // The chevron was clicked: open the bundle's details.
    void detailsRequested(std::shared_ptr<kestovar::PresentationBundle> bundle);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void subscribe();
    void checkBoxClicked(bool checked);
    void updateDetailsButton();
    // Reduced motion switched on stops what is moving at once; switched off, a settled row animates again.
    void followReducedMotion(bool reduce);

    UsageViewContext context_;
    std::shared_ptr<PresentationBundle> bundle_;
    std::shared_ptr<PresentationRootBundle> root_;
    std::string uniqueKey_;
    QCheckBox* checkBox_;
    SlideInSlot* checkSlot_;
    AppIconView* icon_;
    ElidedLabel* name_;
    BundleIndicationsView* indications_;
    DynamicProgressBar* bar_;
    ChevronButton* details_;
    bool hovered_ = false;
    bool focusInside_ = false;
    QMetaObject::Connection focusWatch_;  // ended before the row stops being one
    bool motion_ = false;
    // On screen past kAnimationDelay: changes may animate.
    bool settled_ = false;
    // Counts appearances: an animation switch scheduled for an earlier one is void.
    std::shared_ptr<int> appearance_ = std::make_shared<int>(0);
    RefreshScheduler scheduler_;
    std::vector<Cancellable> bundleSubscriptions_;
    std::vector<Cancellable> subscriptions_;
};

// The image the rows show for an icon reference: the cached icon, else a tile
// with the name's first letter, so that no row stands without one.
QImage rowIconImage(const std::string& iconReference, const std::string& name, int side);
// False for a null image and for one with nothing but transparent pixels.
bool hasVisiblePixels(const QImage& image);

// Adds the "Show in file manager" action for the bundle's file (none for a group).
void addRevealAction(QMenu& menu, const UsageViewContext& context, const PresentationBundle& bundle);

}  // namespace kestovar::ui
