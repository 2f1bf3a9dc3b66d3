#include "app/ui/preferences/window/AdvancedPreferencesPane.h"

#include <QVBoxLayout>

#include "app/ui/preferences/window/PaneIcons.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {

AdvancedPreferencesPane::AdvancedPreferencesPane(OpenHelp openHelp, QWidget* parent) : PreferencePane(parent) {
    setObjectName(QStringLiteral("AdvancedPreferences"));
    setAccessibleName(toolbarLabel());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->addStretch(1);
    column->addLayout(paneHelpRow(this, toolbarLabel(), helpAnchor(), std::move(openHelp)));
    setFixedSize(520, 160);
}

QString AdvancedPreferencesPane::identifier() const { return QStringLiteral("AdvancedPreferences"); }

QString AdvancedPreferencesPane::toolbarLabel() const {
    return QString::fromStdString(localized("Advanced", "Toolbar item name for the advanced preferences pane"));
}

QIcon AdvancedPreferencesPane::toolbarImage() const {
    return paneIcon({QStringLiteral("preferences-other"), QStringLiteral("applications-system"),
                     QStringLiteral("preferences-system")},
                    PaneGlyph::gears);
}

QString AdvancedPreferencesPane::helpAnchor() const { return QStringLiteral("AdvancedPreferences"); }

}  // namespace kestovar::ui
