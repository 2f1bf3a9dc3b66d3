/*
 * Holds two history settings in memory, with each getter and setter taking the same mutex so that
 * several threads can read and change them at once.
 */
#include "app/history/HistorySettings.h"

namespace kestovar {

bool FixedHistorySettings::disableHistoryRecording() const {
    std::lock_guard lock(mutex_);
    return disabled_;
}

Date FixedHistorySettings::lastHistoryVacuum() const {
    std::lock_guard lock(mutex_);
    return lastVacuum_;
}

void FixedHistorySettings::setLastHistoryVacuum(Date date) {
    std::lock_guard lock(mutex_);
    lastVacuum_ = date;
}

void FixedHistorySettings::setDisableHistoryRecording(bool disabled) {
    std::lock_guard lock(mutex_);
    disabled_ = disabled;
}

}  // namespace kestovar
