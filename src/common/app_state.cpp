#include "common/app_state.h"

namespace rs {

AppState& appState() {
    static AppState state;
    return state;
}

void resetAppState() {
    appState() = AppState{};
}

} // namespace rs
