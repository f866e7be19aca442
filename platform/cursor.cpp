/*
 * Keeps the current cursor and a count of setCursor calls in file-local globals; resetCursor
 * restores Arrow and zero.
 */
#include "platform/cursor.h"

namespace platform {

namespace {
Cursor g_cursor = Cursor::Arrow;
int g_setCount = 0;
}  // namespace

void setCursor(Cursor cursor) {
  g_cursor = cursor;
  ++g_setCount;
}
Cursor currentCursor() { return g_cursor; }
int cursorSetCount() { return g_setCount; }
void resetCursor() {
  g_cursor = Cursor::Arrow;
  g_setCount = 0;
}

}  // namespace platform
