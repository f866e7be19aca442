// Browser events as the browser builds them, for the tests of the edit control and of the
// plug-in's entry points.
#ifndef VESK_TESTS_PLUGIN_COCOA_EVENTS_H
#define VESK_TESTS_PLUGIN_COCOA_EVENTS_H

#include <cstdint>

#include "platform/npapi.h"
#include "platform/text.h"

// A key event whose characters, with and without modifiers, are characters (null: none).
inline NPCocoaEvent keyEvent(NPCocoaEventType type, uint16_t keyCode,
                             const platform::String *characters, uint32_t modifiers = 0) {
  NPCocoaEvent event{};
  event.type = type;
  event.data.key.keyCode = keyCode;
  event.data.key.modifierFlags = modifiers;
  event.data.key.characters = characters;
  event.data.key.charactersIgnoringModifiers = characters;
  return event;
}

// A focus-change event.
inline NPCocoaEvent focusEvent(bool hasFocus) {
  NPCocoaEvent event{};
  event.type = NPCocoaEventFocusChanged;
  event.data.focus.hasFocus = hasFocus ? 1 : 0;
  return event;
}

#endif  // VESK_TESTS_PLUGIN_COCOA_EVENTS_H
