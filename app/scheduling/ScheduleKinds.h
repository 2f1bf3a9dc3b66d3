#pragma once
// What the weekly schedule reports about the present moment: the kind of the
// current (or next) period and of the next event at a period boundary.
#include <optional>
#include <string_view>

namespace kestovar::scheduling {

// `none` also covers a period whose stored activation type is unknown.
enum class ActivationType { none, forcedOn, forcedOff };
// `none`: no event is pending, the schedule is empty.
enum class ActivationEvent { none, startOfPeriod, endOfPeriod };

std::string_view name(ActivationType type);
std::string_view name(ActivationEvent event);
std::optional<ActivationType> activationTypeNamed(std::string_view name);
std::optional<ActivationEvent> activationEventNamed(std::string_view name);

}  // namespace kestovar::scheduling
