#pragma once
// The settings the history reads and writes, behind a small interface so
// that tests can hand in their own values.
#include <memory>
#include <mutex>

#include "platform/core/Date.h"

namespace kestovar {

class HistorySettings {
public:
    virtual ~HistorySettings() = default;
    // "DisableHistoryRecording": when true, sessions and samples are not written.
    virtual bool disableHistoryRecording() const = 0;
    // "LastHistoryVacuum": when the cleanup last compacted the file.
    virtual Date lastHistoryVacuum() const = 0;
    virtual void setLastHistoryVacuum(Date date) = 0;

    // Bound to the user's settings.
    static std::shared_ptr<HistorySettings> standard();
};

// Values held in memory; starts with the settings' defaults.
class FixedHistorySettings final : public HistorySettings {
public:
    bool disableHistoryRecording() const override;
    Date lastHistoryVacuum() const override;
    void setLastHistoryVacuum(Date date) override;
    void setDisableHistoryRecording(bool disabled);

private:
    mutable std::mutex mutex_;
    bool disabled_ = false;
    Date lastVacuum_ = Date::distantPast();
};

}  // namespace kestovar
