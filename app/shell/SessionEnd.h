#pragma once
// The desktop session ends while the application runs. When the session
// manager lets the application talk to the user, the preferences window is
// closed as on a quit (its shown pane may ask, and the answer may cancel the
// end of the session); otherwise it closes without a question, and its shown
// pane keeps what it keeps on any close.
namespace kestovar {

namespace ui {
class PreferencesOpener;
}

// Answers whether the session may end. With `mayAsk` it waits, in a loop of its own, for the user's
// answer: the session manager expects the answer before this returns.
bool closeWindowsForSessionEnd(ui::PreferencesOpener& preferences, bool mayAsk);

}  // namespace kestovar
