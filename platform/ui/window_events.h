// Inside platform/ui: how the top-level windows and the dialog windows share SDL's one event
// queue. Whichever loop drains the queue hands every event to the other's handler as well.
#pragma once

union SDL_Event;

namespace ui::detail {

// The top-level windows' handling of one event (focus, close requests, quit).
void HandleWindowEvent(const SDL_Event& e);
// Offered every event the top-level windows' pump takes from the queue first; returns true when
// the event was the dialogs' (it is then queued for their message loop).
using EventFilter = bool (*)(const SDL_Event& e);
void SetEventFilter(EventFilter filter);

}  // namespace ui::detail
