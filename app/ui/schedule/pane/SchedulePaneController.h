#pragma once
// The Scheduler pane: the week of periods with its header, the add and remove
// buttons, the zoom, the details popup and the range assistant, and the edit
// commands (QActions with the standard keys: Undo, Cut, Copy, Paste, Delete).
// Each showing edits its own session of the schedule in memory; leaving the
// pane writes it to the store in one edit and only then posts that the
// schedule changed. A failed write is shown and the edits stay. Periods are
// followed by their ids, so the popup and the selection survive removals and
// undo (a period gone closes the popup).
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QSlider>
#include <QToolButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "app/calendar/Calendar.h"
#include "app/profiles/ConfigurationStore.h"
#include "app/ui/preferences/pane/PreferencePane.h"
#include "app/ui/preferences/window/PaneHelpRow.h"
#include "app/ui/schedule/pane/ScheduleCommands.h"
#include "app/ui/schedule/data/ScheduleViewDataSource.h"
#include "app/ui/schedule/dialogs/ActivationDetailsDelegate.h"
#include "app/ui/schedule/dialogs/RangeAssistantDelegate.h"
#include "app/ui/schedule/dialogs/RangeAssistantDialog.h"
#include "app/ui/schedule/dialogs/ScheduleAlerts.h"
#include "app/ui/schedule/layout/ScheduleViewLayout.h"
#include "app/ui/schedule/view/ScheduleViewDelegate.h"
#include "platform/log/Log.h"
#include "shared/settings/DefaultsKey.h"

class QLabel;
class QMessageBox;

namespace kestovar {
class Clock;
class DispatchSourceTimer;
class NotificationCenter;
}  // namespace kestovar

namespace kestovar::ui {

class ActivationDetailsPopover;
class KVScrollView;
class ScheduleDataSourceAdapter;
class ScheduleView;
class WeekHeaderView;

struct SchedulePaneEnvironment {
    std::shared_ptr<ConfigurationStore> store;
    OpenHelp openHelp;
    // Whether the filter is kept on at all times; default: the "AlwaysOn" setting.
    std::function<bool()> alwaysOn;
    std::shared_ptr<const Calendar> calendar;          // default: the shared calendar
    std::shared_ptr<Clock> clock;                      // default: the process clock
    NotificationCenter* notificationCenter = nullptr;  // default: the default centre
};

class SchedulePaneController : public PreferencePane,
                               public ScheduleViewDelegate,
                               public ActivationDetailsDelegate,
                               public RangeAssistantDelegate {
    Q_OBJECT
public:
    static constexpr double newPeriodDuration = ScheduleCommands::newPeriodDuration;
    static constexpr double draggedPeriodDuration = 900;

    explicit SchedulePaneController(SchedulePaneEnvironment env, QWidget* parent = nullptr);
    ~SchedulePaneController() override;

    QString identifier() const override;
    QString toolbarLabel() const override;
    QIcon toolbarImage() const override;
    QString helpAnchor() const override;
    void commitEditing(std::function<void(bool mayLeave)> done) override;
    void paneWillAppear() override;
    void paneDidDisappear() override;
    // The week's vertical scroll bar coming and going moves the day columns: the header follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // While shown: the edit and its data source; none otherwise (or when the store could not be read).
    ScheduleEditSession* session() const { return session_.get(); }
    ScheduleViewDataSource* dataSource() const { return dataSource_.get(); }
    ScheduleView* scheduleView() const { return view_; }
    WeekHeaderView* weekHeader() const { return header_; }
    KVScrollView* scrollView() const { return scroll_; }
    ScheduleViewLayout& scheduleLayout() { return layout_; }
    ActivationDetailsPopover* detailsPopover() const { return popover_; }
    RangeAssistantDialog* rangeAssistant() const { return rangeAssistant_; }
    QMessageBox* shownAlert() const { return alert_; }
    QToolButton* addButton() const { return addButton_; }
    QToolButton* removeButton() const { return removeButton_; }
    QSlider* zoomSlider() const { return zoomSlider_; }
    const std::optional<ActivationPeriodPasteboardItem>& clipboard() const { return commands_.clipboard(); }

    struct Actions {
        QAction* add = nullptr;
        QAction* addRange = nullptr;
        QAction* remove = nullptr;
        QAction* removeAll = nullptr;
        QAction* unlink = nullptr;
        QAction* copy = nullptr;
        QAction* cut = nullptr;
        QAction* paste = nullptr;
        QAction* pasteHere = nullptr;
        QAction* undo = nullptr;
        QAction* details = nullptr;
    };
    const Actions& actions() const { return actions_; }
    QMenu* contextMenu() const { return contextMenu_; }
    QMenu* backgroundContextMenu() const { return backgroundMenu_; }

    // The commands (what the actions run).
    void addActivationNow();
    void presentRangeAssistant();
    void removeSelectedActivations();
    void confirmRemoveAll();
    void confirmUnlink();
    void copySelection();
    void cutSelection();
    void pasteClipboard();
    void pasteAtContextMenuLocation();
    void undoLastChange();
    void showDetailsForSelection();

    // ScheduleViewDelegate
    void scheduleViewDidClearSelection(ScheduleView& view) override;
    void scheduleViewDidSelectItem(ScheduleView& view, int index, bool isFloating) override;
    void scheduleViewShowContextMenuForItem(ScheduleView& view, int index, const QPoint& globalPosition) override;
    void scheduleViewShowBackgroundContextMenu(ScheduleView& view, const QPointF& point,
                                               const QPoint& globalPosition) override;
    void scheduleViewWillBeginDraggingItem(ScheduleView& view, int index, const QPointF& from) override;
    std::optional<int> scheduleViewInsertItemByDragging(ScheduleView& view, const QPointF& from) override;
    void scheduleViewDragItem(ScheduleView& view, int index, const QPointF& translation) override;
    void scheduleViewResizeItem(ScheduleView& view, int index, ItemEdge edge, const QPointF& translation) override;
    void scheduleViewDidEndDraggingItem(ScheduleView& view, int index) override;
    void scheduleViewDidDoubleClickItem(ScheduleView& view, int index, QWidget* itemView) override;
    void scheduleViewDidDoubleClickAt(ScheduleView& view, const QPointF& point) override;

    // ActivationDetailsDelegate
    std::optional<ActivationDetails> activationDetails(std::int64_t periodId) override;
    void activationShouldChange(bool forceOff, std::int64_t periodId, std::function<void(bool)> applied) override;
    bool activationTimesDidChange(int dayOfWeek, std::int64_t periodId, double start, double end) override;
    void activationRepeatDidChange(bool everyDay, std::int64_t periodId) override;
    void activationProfileDidChange(const std::optional<std::string>& storedName, std::int64_t periodId) override;

    // RangeAssistantDelegate
    RangeAnswer addActivationRange(const RangeRequest& request, bool removingIntersections) override;

    // The time of day at a y of the schedule view, within the day; snapped: on the quarter-hour grid.
    double timeOfDayAtY(double y) const;
    double snappedTimeOfDayAtY(double y) const;

private:
    void buildActions();
    void updateActions();
    std::set<std::int64_t> selectedIds() const;
    std::optional<std::int64_t> idAt(std::optional<std::size_t> index) const;
    // After an edit: lays the week out again, keeps the selection on those of `ids` still shown,
    // and refills (or closes) the popup.
    void afterEdit(const std::set<std::int64_t>& keptSelection, bool invalidatingLayout = false);
    // Beeps or alerts as the command says, refreshes after an edit and scrolls to its period.
    void finishCommand(const ScheduleCommands::Outcome& outcome, const std::set<std::int64_t>& keptSelection);
    void reloadChanged(const IndexSet& changed);
    void scrollToPeriod(std::optional<std::size_t> index);
    void showScheduleFullAlert();
    void regainKeyboard();
    QMessageBox* ask(const ScheduleAlertTexts& texts, std::function<void(int)> answered);
    void finishRepeatChange(const RepeatOutcome& outcome, const std::set<std::int64_t>& keptSelection);
    void paste(std::optional<int> day, std::optional<double> start, bool beepOnFailure);
    // Writes the edit; true when there was nothing to write or it was written (and announced).
    bool save(std::string* failure);
    void applyZoomLevel(std::int64_t percent);
    void scrollToTime(double seconds, double offset);
    void fitHeaderToScrollBar();
    void scrollToPresent();
    void startMinuteTimer();
    void endDrag();
    void dropSession();
    bool alwaysOn() const;

    SchedulePaneEnvironment env_;
    Logger log_{"SchedulePane"};
    ScheduleViewLayout layout_;
    KVScrollView* scroll_ = nullptr;
    ScheduleView* view_ = nullptr;
    WeekHeaderView* header_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QToolButton* removeButton_ = nullptr;
    QSlider* zoomSlider_ = nullptr;
    QLabel* failureLabel_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QMenu* backgroundMenu_ = nullptr;
    Actions actions_;
    ActivationDetailsPopover* popover_ = nullptr;
    QPointer<RangeAssistantDialog> rangeAssistant_;
    QPointer<QMessageBox> alert_;

    std::unique_ptr<ScheduleEditSession> session_;
    std::unique_ptr<ScheduleViewDataSource> dataSource_;
    std::unique_ptr<ScheduleDataSourceAdapter> adapter_;
    // The commands' decisions and the clipboard, which outlives each showing.
    ScheduleCommands commands_;
    std::optional<QPointF> contextMenuPoint_;

    // The drag in progress: the period, its frame and the press point when it began.
    std::optional<std::int64_t> draggedId_;
    QRectF draggedItemInitialFrame_;
    QPointF dragStartPoint_;
    bool dragGroupOpen_ = false;

    std::shared_ptr<DispatchSourceTimer> minuteTimer_;
    DefaultsObservation zoomObservation_;
    std::int64_t zoomPercent_ = 100;
};

}  // namespace kestovar::ui
