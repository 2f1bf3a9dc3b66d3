/*
 * Turns selections and clicked places into edits of the data source and reports the result as
 * values, so the caller does the beeping, asking and refreshing. Selections arrive as item
 * positions, which an edit can shift; the answer to a delayed question therefore arrives as row
 * ids and is looked up afresh.
 */
#include "app/ui/schedule/pane/ScheduleCommands.h"

namespace kestovar::ui {

ScheduleCommandsEnabled ScheduleCommands::enabled(bool hasSelection) const {
    const bool editing = source_ != nullptr;
    const bool selected = editing && hasSelection;
    ScheduleCommandsEnabled on;
    on.copy = on.cut = on.details = on.unlink = on.remove = selected;
    on.paste = editing && clipboard_.has_value();
    // Undo is on whether or not there is anything to undo; the pane checks that when the command
    // runs.
    on.add = on.addRange = on.removeAll = on.undo = editing;
    return on;
}

std::optional<std::size_t> ScheduleCommands::first(const std::set<int>& selection) const {
    // The set is ordered, so its first element is the lowest position; a negative one there gives
    // no result, even if valid positions follow.
    if (!source_ || selection.empty() || *selection.begin() < 0) return std::nullopt;
    const auto index = static_cast<std::size_t>(*selection.begin());
    if (index >= source_->activations().size()) return std::nullopt;
    return index;
}

ScheduleCommands::Outcome ScheduleCommands::addNow(int weekday, double timeOfDay) {
    if (!source_) return {};
    // The place found may differ from the one asked for, so the insertion uses the slot's day and
    // start.
    const auto slot = source_->freeSlot(weekday, timeOfDay, newPeriodDuration);
    if (!slot) return {Feedback::scheduleFull, false, std::nullopt};
    const auto index = source_->insertPeriod(slot->day, false, slot->start, newPeriodDuration);
    if (!index) return {Feedback::scheduleFull, false, std::nullopt};
    return {Feedback::none, true, index};
}

ScheduleCommands::Outcome ScheduleCommands::copy(const std::set<int>& selection) {
    const auto index = first(selection);
    if (!index) return {Feedback::beep, false, std::nullopt};
    clipboard_ = source_->copyItem(*index);
    return {};
}

ScheduleCommands::Outcome ScheduleCommands::cut(const std::set<int>& selection) {
    const auto index = first(selection);
    if (!index) return {Feedback::beep, false, std::nullopt};
    // Copied before the removal, while the index still names this period.
    clipboard_ = source_->copyItem(*index);
    return {Feedback::none, source_->removeItems({*index}, RemovalScope::all), std::nullopt};
}

ScheduleCommands::Outcome ScheduleCommands::paste(std::optional<int> day, std::optional<double> start, bool quiet) {
    const Feedback failure = quiet ? Feedback::none : Feedback::beep;
    if (!source_ || !clipboard_) return {failure, false, std::nullopt};
    // The clipboard is left as it is, so the same item can be pasted again.
    const IndexSet pasted = source_->paste(*clipboard_, day, start);
    if (pasted.empty()) return {failure, false, std::nullopt};
    return {Feedback::none, true, *pasted.begin()};
}

ScheduleCommands::RemoveStep ScheduleCommands::removeSelection(const std::set<int>& selection) {
    if (!source_ || selection.empty()) return RemoveStep::beep;
    IndexSet indexes;
    for (int index : selection)
        if (index >= 0) indexes.insert(static_cast<std::size_t>(index));
    // The check comes first and returns before the removing call, so a selection that needs the
    // question is still whole when it is put.
    if (!source_->removeItems(indexes, RemovalScope::checkOnly)) return RemoveStep::askAboutRepetitions;
    source_->removeItems(indexes, RemovalScope::selected);
    return RemoveStep::removed;
}

void ScheduleCommands::answerRemoveRepetitions(const std::set<std::int64_t>& ids, RepetitionsAnswer answer) {
    if (!source_ || answer == RepetitionsAnswer::cancel) return;
    // Periods removed meanwhile (an undo, another edit) are no longer asked about.
    IndexSet still;
    // Ids become positions at the time of the answer, since edits made while the question stood
    // may have moved the periods.
    for (std::int64_t id : ids) {
        if (const auto index = source_->indexOf(id)) still.insert(*index);
    }
    if (still.empty()) return;
    source_->removeItems(still, answer == RepetitionsAnswer::all ? RemovalScope::all : RemovalScope::selected);
}

}  // namespace kestovar::ui
