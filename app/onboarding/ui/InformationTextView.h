#pragma once
// The install page's step texts: rebuilt from selectStepTexts whenever the
// machine's state, error count or last error changes. The relaunch switch edits
// the page's flag; the settings link opens the help on approving the extension.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/onboarding/ui/InstallStepTexts.h"

class QCheckBox;
class QVBoxLayout;

namespace kestovar::onboarding {

class InformationTextView final : public QWidget {
    Q_OBJECT
public:
    InformationTextView(std::function<void(const std::string& anchor)> openHelp, QWidget* parent = nullptr);

    void show(const std::vector<StepElement>& elements);
    const std::vector<StepElement>& elements() const { return elements_; }

    bool relaunchAfterReboot() const { return relaunchAfterReboot_; }
    void setRelaunchAfterReboot(bool relaunch);
    // The switch while a state shows it.
    QCheckBox* relaunchSwitch() const { return relaunchSwitch_; }

private:
    void clear();

    std::function<void(const std::string&)> openHelp_;
    QVBoxLayout* layout_;
    std::vector<StepElement> elements_;
    bool relaunchAfterReboot_ = true;
    QCheckBox* relaunchSwitch_ = nullptr;
};

}  // namespace kestovar::onboarding
