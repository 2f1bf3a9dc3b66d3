#pragma once
// Modal alerts. Controllers ask through this interface so that they stay free of
// widgets and tests can answer alerts from a script.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestovar::ui {

enum class AlertStyle { informational, warning, critical };

struct AlertSpec {
    AlertStyle style = AlertStyle::warning;
    std::string messageText;
    std::string informativeText;
    // In order; the first is the default button. Empty: one "OK" button.
    std::vector<std::string> buttons;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert modally and returns the index of the button that ended it
    // (0 = first). Called on the main queue.
    virtual int runModal(const AlertSpec& alert) = 0;

    // The process's alerts: message boxes unless something else was installed.
    static std::shared_ptr<Alerts> shared();
    static void setShared(std::shared_ptr<Alerts> alerts);
};

// Answers alerts from a script and records what was shown (tests and demos).
// With no answer left it picks the first button.
class ScriptedAlerts final : public Alerts {
public:
    void answer(int buttonIndex);
    int runModal(const AlertSpec& alert) override;
    std::vector<AlertSpec> shown() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::vector<AlertSpec> shown_;
};

}  // namespace kestovar::ui
