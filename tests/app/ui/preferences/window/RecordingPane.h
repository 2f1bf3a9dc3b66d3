/*
 * Turns what the window does to a pane into journal lines, each the identifier and an event, so
 * panes sharing a journal show the order between them. A commit question is counted and noted
 * first, then answered with mayLeave or stored for the test. The journal is borrowed and has to
 * outlive the pane, whose destructor writes to it.
 */
#pragma once
// A pane for the window's tests: it records what the window tells it and
// answers commitEditing as the test sets (at once, or later by hand).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/preferences/pane/PreferencePane.h"

namespace kestovar::ui::test {

class RecordingPane : public PreferencePane {
public:
    RecordingPane(QString identifier, std::vector<std::string>* journal, QSize size = {400, 200})
        : identifier_(std::move(identifier)), journal_(journal) {
        setFixedSize(size);
    }
    ~RecordingPane() override { note("freed"); }

    QString identifier() const override { return identifier_; }
    QString toolbarLabel() const override { return identifier_ + QStringLiteral(" label"); }
    QIcon toolbarImage() const override { return {}; }
    QString helpAnchor() const override { return identifier_; }

    void commitEditing(std::function<void(bool)> done) override {
        ++commitQuestions;
        note("commit?");
        if (answerLater)
            pendingAnswer = std::move(done);
        else
            done(mayLeave);
    }
    void paneWillAppear() override { note("willAppear"); }
    void paneDidDisappear() override { note("didDisappear"); }
    void preselectProfile(std::int64_t id) override {
        preselected.push_back(id);
        note("preselect " + std::to_string(id));
    }

    bool mayLeave = true;
    bool answerLater = false;
    // Empty until a question is put off; calling it then would throw. A later question replaces
    // it.
    std::function<void(bool)> pendingAnswer;
    int commitQuestions = 0;
    std::vector<std::int64_t> preselected;

private:
    void note(const std::string& what) {
        // A null journal turns the noting off.
        if (journal_) journal_->push_back(identifier_.toStdString() + " " + what);
    }
    QString identifier_;
    std::vector<std::string>* journal_;
};

}  // namespace kestovar::ui::test
