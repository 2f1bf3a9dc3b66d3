/*
 * Backs the history's settings interface with the typed keys; each call reads or writes the key
 * directly, so nothing is cached here.
 */
#include "app/history/HistorySettings.h"
#include "shared/settings/Keys.h"

namespace kestovar {
namespace {

// The user's settings, through the application's typed keys.
class StandardHistorySettings final : public HistorySettings {
public:
    bool disableHistoryRecording() const override { return keys::disableHistoryRecording().read(); }
    Date lastHistoryVacuum() const override { return keys::lastHistoryVacuum().read(); }
    void setLastHistoryVacuum(Date date) override { keys::lastHistoryVacuum().write(date); }
};

}  // namespace

std::shared_ptr<HistorySettings> HistorySettings::standard() {
    // Created on the first call, which C++ makes thread-safe, and shared by every caller
    // afterwards.
    static const auto settings = std::make_shared<StandardHistorySettings>();
    return settings;
}

}  // namespace kestovar
