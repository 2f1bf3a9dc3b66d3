#pragma once
// The preferences window: a toolbar of the panes' images and labels over a
// stack that shows one pane at a time, the window as large as that pane where
// the screen has room; where it has not (a laptop with a panel, a large font)
// the window stays within the screen's free area and the pane scrolls. The
// shown pane is asked (commitEditing) before another is shown and before the
// window closes; every way of closing (the title bar, Ctrl+W, close(), a quit)
// passes through that one question, only the end of a session that lets
// nobody be asked closes without it. A completed close frees the window with its panes.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QCloseEvent;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kestovar::ui {

class PreferencePane;

class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    // The window takes the panes; without a known identifier it shows the first.
    PreferencesWindow(std::vector<PreferencePane*> panes, const QString& title,
                      std::optional<QString> selectedIdentifier, QWidget* parent = nullptr);
    ~PreferencesWindow() override;

    // Shows the pane of that identifier once the shown pane lets go. Answers
    // false for an identifier no pane has, and while an earlier question is open.
    bool selectPane(const QString& identifier);
    PreferencePane* currentPane() const { return current_; }
    const std::vector<PreferencePane*>& panes() const { return panes_; }
    // The toolbar button of a pane (for tests and the keyboard order).
    QToolButton* toolbarButton(const QString& identifier) const;

    // Closing on the application's way out. Asking: the shown pane is asked as
    // for any close (its sheet may hold the close back); `done` learns whether
    // the window closed, false as well while an earlier question is open.
    // Without asking: the shown pane is hidden as it is on a close, so it keeps
    // what it keeps then without a question (the schedule is written; unapplied
    // profile edits are dropped, as they were never confirmed).
    void closeAsking(std::function<void(bool closed)> done);
    void closeWithoutAsking();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Drawn toolbar images follow the palette (a switch to a dark desktop).
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A control of the shown pane that goes out of use with the keyboard on it
    // passes the keyboard on within that pane, never to the toolbar.
    bool focusNextPrevChild(bool next) override;

private:
    PreferencePane* paneWithIdentifier(const QString& identifier) const;
    // The keyboard shortcut's way: the pane is shown and the keyboard goes into it.
    bool selectPane(const QString& identifier, bool focusPane);
    void showPane(PreferencePane* pane, bool focusPane = false);
    void focusIntoCurrentPane();
    void checkButtonOfCurrentPane();
    void fitToCurrentPane();
    void keepOnScreen();
    void boundStackToCurrentPane();
    void showScrollBarsIfNeeded();

    std::vector<PreferencePane*> panes_;
    std::vector<QToolButton*> buttons_;
    QWidget* toolbar_ = nullptr;
    QWidget* rule_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    PreferencePane* current_ = nullptr;
    // The size the shown pane asked for when the window last fitted it.
    QSize paneWanted_;
    // A commitEditing question is open: further switches and closes wait for it.
    bool asking_ = false;
    // The shown pane let the window close: the next close event is let through.
    bool closeAllowed_ = false;
};

}  // namespace kestovar::ui
