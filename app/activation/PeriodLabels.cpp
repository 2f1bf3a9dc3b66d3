/*
 * Both labels are function-local statics: the lookup runs at the first call, and the returned
 * reference stays valid until the program exits.
 */
#include "app/activation/PeriodLabels.h"

#include "platform/bundle/Localized.h"

namespace kestovar {

const std::string& automaticProfileLabel() {
    static const std::string label = localized(
        "Automatic", "Label for auto profile (ie no profile manually selected) in a programmed activation period");
    return label;
}

const std::string& forcedOffLabel() {
    static const std::string label = localized("Off", "Label for forced off scheduling periods");
    return label;
}

}  // namespace kestovar
