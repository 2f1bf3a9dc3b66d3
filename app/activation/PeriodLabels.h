#pragma once
// The schedule editor's labels for periods that impose no profile of their
// own. Localized once, on first use.
#include <string>

namespace kestovar {

// A forced-on period without a profile; also the "no profile" entry of the
// list of profiles a period can impose.
const std::string& automaticProfileLabel();
// A forced-off period.
const std::string& forcedOffLabel();

}  // namespace kestovar
