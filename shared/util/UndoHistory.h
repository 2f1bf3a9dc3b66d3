#pragma once
// The undo and redo stacks of an edit session, with nested groups: what a user
// action changes, however many calls it takes, becomes one step. The session
// decides what a step records (a snapshot, or the items touched) through the
// callbacks; a step that changed nothing is never kept.
#include <string>
#include <utility>
#include <vector>

namespace kestovar {

template <typename Step>  // Step: default-constructible, with a std::string actionName
class UndoHistory {
public:
    // Opens a group (nested groups join the outermost, whose first name counts).
    // Answers true for the outermost, whose step the caller fills with the state before.
    bool begin(const std::string& actionName) {
        const bool outermost = depth_++ == 0;
        if (outermost) open_ = Step{};
        if (open_.actionName.empty()) open_.actionName = actionName;
        return outermost;
    }
    bool isOpen() const { return depth_ > 0; }
    Step& openStep() { return open_; }

    // Closes one level. At the outermost, `finish(step)` completes the step and
    // answers whether it changed anything; a changed step becomes the one to undo
    // and the redo stack goes. Answers whether a step was kept.
    template <typename Finish>
    bool end(Finish&& finish) {
        if (depth_ == 0 || --depth_ > 0) return false;
        Step step = std::exchange(open_, Step{});
        if (!finish(step)) return false;
        undo_.push_back(std::move(step));
        redo_.clear();
        return true;
    }
    // Closes every open level at once (before an undo, a redo or a write).
    template <typename Finish>
    bool endAll(Finish&& finish) {
        if (depth_ == 0) return false;
        depth_ = 1;
        return end(std::forward<Finish>(finish));
    }

    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    std::string undoActionName() const { return canUndo() ? undo_.back().actionName : std::string(); }
    std::string redoActionName() const { return canRedo() ? redo_.back().actionName : std::string(); }

    // Moves the last step across, handing it to `restore` on the way; false when there is none.
    template <typename Restore>
    bool undo(Restore&& restore) {
        return move(undo_, redo_, restore);
    }
    template <typename Restore>
    bool redo(Restore&& restore) {
        return move(redo_, undo_, restore);
    }

    // Forgets every step and any open group.
    void clear() {
        depth_ = 0;
        open_ = Step{};
        undo_.clear();
        redo_.clear();
    }

private:
    template <typename Restore>
    static bool move(std::vector<Step>& from, std::vector<Step>& to, Restore& restore) {
        if (from.empty()) return false;
        Step step = std::move(from.back());
        from.pop_back();
        restore(static_cast<const Step&>(step));
        to.push_back(std::move(step));
        return true;
    }

    int depth_ = 0;
    Step open_;
    std::vector<Step> undo_, redo_;
};

}  // namespace kestovar
