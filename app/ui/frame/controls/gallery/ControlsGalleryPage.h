#pragma once
// Every shared control in its states on one page: switches off, on, captioned
// and disabled; a switch under an owner's control; usage bars below, at and
// past the warning and alarm marks with one the user can move across them;
// pies; the coloured, orderable and scroll views. Contrast and appearance are
// set for the whole page. The menus and forms gallery has its own area.
#include <QPointer>
#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QGridLayout;
class QSlider;
class QVBoxLayout;

namespace kestovar::ui {

class ActivityIndicator;
class OSXSwitch;
class ProgressBar;
class Switch;

class ControlsGalleryPage : public QWidget {
    Q_OBJECT
public:
    // Marks on the movable bar, in percent of its allowance.
    static constexpr int demoWarningPercent = 80;
    static constexpr int demoAlarmPercent = 90;

    explicit ControlsGalleryPage(QWidget* parent = nullptr);
    ~ControlsGalleryPage() override;

    void setIncreaseContrast(bool increase);
    void setDark(bool dark);

    // Puts the menus and forms gallery into its area (the page takes it over);
    // until then the area says it is empty.
    void setMenusAndForms(QWidget* gallery);
    QWidget* menusAndForms() const { return menusAndForms_; }

    const std::vector<OSXSwitch*>& switches() const { return switches_; }
    const std::vector<ProgressBar*>& bars() const { return bars_; }
    const std::vector<ActivityIndicator*>& pies() const { return pies_; }
    Switch* controlledSwitch() const { return controlled_; }
    // Whether the owner of the controlled switch has its filter on.
    bool controlledState() const { return controlledState_; }
    QCheckBox* refuseChanges() const { return refuse_; }
    QLabel* controlledStatus() const { return controlledStatus_; }
    ProgressBar* demoBar() const { return demoBar_; }
    // Moves the demo bar, 0 to 120 % of its allowance.
    QSlider* demoSlider() const { return demoSlider_; }

private:
    class HoverCaptions;

    QGridLayout* addSection(const QString& title);
    void addSwitches();
    void addControlledSwitch();
    void addBars();
    void addPies();
    void addViews();
    void addMenusAndFormsArea();
    void showControlledState();

    QVBoxLayout* sections_;
    std::vector<OSXSwitch*> switches_;
    std::vector<ProgressBar*> bars_;
    std::vector<ActivityIndicator*> pies_;
    Switch* controlled_ = nullptr;
    bool controlledState_ = true;
    QCheckBox* refuse_ = nullptr;
    QLabel* controlledStatus_ = nullptr;
    ProgressBar* demoBar_ = nullptr;
    QSlider* demoSlider_ = nullptr;
    HoverCaptions* hoverCaptions_ = nullptr;
    QVBoxLayout* menusAndFormsLayout_ = nullptr;
    QLabel* menusAndFormsPlaceholder_ = nullptr;
    QPointer<QWidget> menusAndForms_;
};

}  // namespace kestovar::ui
