#include "app/model/PresentationStatistics.h"

#include <algorithm>

namespace kestovar {

void PresentationStatistics::add(const StatisticsDelta& delta) {
    value.input += delta.value.input;
    value.output += delta.value.output;
    value.inputFiltered += delta.value.inputFiltered;
    value.outputFiltered += delta.value.outputFiltered;
    value.lastActivity = std::max(value.lastActivity, delta.value.lastActivity);
    inputDelta += delta.value.input + delta.value.inputFiltered;
    outputDelta += delta.value.output + delta.value.outputFiltered;
}

}  // namespace kestovar
