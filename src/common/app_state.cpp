/*
 * Holds one process-wide AppState, built on first use, and builds the write context for its
 * logged-in user.
 */
#include "common/app_state.h"

namespace rs {

AppState& appState() {
    static AppState state;
    return state;
}

WriteContext loggedInWriteContext() {
    return WriteContext::atThisWorkstation(appState().LoggedInUser);
}

void resetAppState() {
    appState() = AppState{};
}

} // namespace rs
