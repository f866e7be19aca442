// Mouse cursors. Setting a cursor is recorded so that tests and the host can see it.
#ifndef VESK_PLATFORM_CURSOR_H
#define VESK_PLATFORM_CURSOR_H

namespace platform {

enum class Cursor { Arrow, IBeam };

// setCursor makes cursor the current one.
void setCursor(Cursor cursor);
// The current cursor (Arrow at start) and how many times setCursor was called.
Cursor currentCursor();
int cursorSetCount();
// Back to the arrow with the count at 0.
void resetCursor();

}  // namespace platform

#endif  // VESK_PLATFORM_CURSOR_H
