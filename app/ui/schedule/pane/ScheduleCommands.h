#pragma once
// The Scheduler pane's edit commands as decisions over the data source, with
// no widget: which commands are on, what "add now", copy, cut, paste and
// remove do to the schedule, and what the pane has to say or do next (beep,
// the schedule-full alert, the repetitions question, the period to scroll
// to). The pane turns the answers into sounds, dialogs and a refresh. The
// clipboard lives here, across showings of the pane.
#include <cstdint>
#include <optional>
#include <set>

#include "app/ui/schedule/data/ActivationPeriodPasteboardItem.h"
#include "app/ui/schedule/data/ScheduleViewDataSource.h"

namespace kestovar::ui {

struct ScheduleCommandsEnabled {
    bool copy = false, cut = false, details = false, unlink = false, remove = false;
    bool paste = false;
    bool add = false, addRange = false, removeAll = false, undo = false;
};

class ScheduleCommands {
public:
    static constexpr double newPeriodDuration = 3600;

    enum class Feedback { none, beep, scheduleFull };
    struct Outcome {
        Feedback feedback = Feedback::none;
        // The schedule changed: refresh, keeping the selection where it says so.
        bool edited = false;
        // A period to bring into sight.
        std::optional<std::size_t> scrollTo;
    };

    // None while the pane shows no schedule (not shown, or unreadable).
    void setDataSource(ScheduleViewDataSource* source) { source_ = source; }
    const std::optional<ActivationPeriodPasteboardItem>& clipboard() const { return clipboard_; }

    ScheduleCommandsEnabled enabled(bool hasSelection) const;

    // A force-on period of an hour at the wall-clock weekday and time of day
    // the present line shows, or the nearest free place.
    Outcome addNow(int weekday, double timeOfDay);
    // The first selected period onto the clipboard; cut also removes it with
    // its whole repetition, without asking.
    Outcome copy(const std::set<int>& selection);
    Outcome cut(const std::set<int>& selection);
    // The clipboard at the day and time given, or the item's own; `quiet`
    // (pasting at a clicked place) never beeps.
    Outcome paste(std::optional<int> day, std::optional<double> start, bool quiet);

    // Removing the selection: at once when none of it repeats, else a question first.
    enum class RemoveStep { beep, removed, askAboutRepetitions };
    RemoveStep removeSelection(const std::set<int>& selection);
    // The answer to the repetitions question, for the periods (by id) selected when it was put.
    enum class RepetitionsAnswer { all, selected, cancel };
    void answerRemoveRepetitions(const std::set<std::int64_t>& ids, RepetitionsAnswer answer);

private:
    std::optional<std::size_t> first(const std::set<int>& selection) const;

    ScheduleViewDataSource* source_ = nullptr;
    std::optional<ActivationPeriodPasteboardItem> clipboard_;
};

}  // namespace kestovar::ui
