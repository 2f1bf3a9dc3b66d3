#pragma once
// Keeps a button in step with the scheduler button state: the clock icon, the
// tooltip and the visibility (a hidden state hides the button, it never shows
// a bare one).
#include <QAbstractButton>

#include "app/ui/frame/status/SchedulerButtonState.h"
#include "platform/reactive/Reactive.h"

namespace kestovar::ui {

void applySchedulerButtonState(QAbstractButton& button, const SchedulerButtonState& state);

// Applies every state the publisher delivers until the result is released;
// the button must outlive it.
[[nodiscard]] Cancellable bindSchedulerButton(QAbstractButton& button, const AnyPublisher<SchedulerButtonState>& states);

}  // namespace kestovar::ui
