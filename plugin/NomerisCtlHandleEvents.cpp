// NomerisCtlHandle, the event side: event dispatch, the key filter, typing and deleting,
// focus with its keyboard guard (secure event input, input source, key-blocker script), and
// the caret timer.
#include <openssl/crypto.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "NomerisCtlHandle.h"
#include "SIPInterface.h"
#include "platform/cursor.h"
#include "platform/input_source.h"
#include "platform/secure_input.h"
#include "vesk_zlog.h"

namespace {

constexpr int kTraceLevelInfo = TRACE_LEVEL_INFO;
constexpr uint32_t kResultOK = 0;

// The keyboard input source the box switches to while focused.
const char *const kPreferredInputSourceID = "com.apple.keylayout.US";

// Virtual key codes.
constexpr uint16_t kKeyCodeDelete = 51;
constexpr uint16_t kKeyCodeLimit = 93;  // this code and above are never taken

// Control, Command and Function: a key with any of them is a shortcut, not text.
constexpr uint32_t kRefusedModifiers =
    NPCocoaModifierControl | NPCocoaModifierCommand | NPCocoaModifierFunction;

// Caret blink period in seconds.
constexpr double kFocusIndicatorInterval = 0.5;

// Page script installed on focus: keeps every key event of the embedding element but Tab,
// Enter and Escape from reaching the page's own handlers. "%@" is the element's id.
const char *const kKeyBlockerScript =
    "var plugin=document.getElementById('%@');if (plugin) {var keyFunc=function(e){var "
    "keycode;if(window.event){keycode=event.keyCode;}else "
    "if(e.which){keycode=event.which;}if(keycode!=9&&keycode!=13&&keycode!=27){e."
    "stopPropagation();}};plugin.onkeydown = keyFunc;plugin.onkeyup = keyFunc;plugin.onkeypress "
    "= keyFunc;}";

// The letter, digit and punctuation keys of the main block and the keypad keys: taken when
// they yield one printable character without a refused modifier.
[[nodiscard]] bool isTextKeyCode(uint16_t keyCode) {
  if (keyCode >= kKeyCodeLimit) return false;
  if (keyCode <= 9) return true;
  if (keyCode >= 11 && keyCode <= 35) return true;
  if (keyCode >= 37 && keyCode <= 47) return true;
  if (keyCode >= 81 && keyCode <= 89) return true;
  switch (keyCode) {
    case 50:
    case 65:
    case 67:
    case 69:
    case 71:
    case 75:
    case 76:
    case 78:
    case 91:
    case 92:
      return true;
    default:
      return false;
  }
}

struct PrintableRange {
  char16_t first, last;
};
#include "PrintableCharacterTable.inc"

// ASCII printables for codes up to 127; above that, the box's own table of printable
// characters. The host process's locale plays no part: a host that never chose a locale (the
// "C" locale) would otherwise make every character above 127 unprintable and drop it unseen.
[[nodiscard]] bool isPrintableCharacter(char16_t c) {
  if (c <= 0x7F) return c >= 0x20 && c <= 0x7E;
  const PrintableRange *end = std::end(kPrintableRanges);
  // The first range that ends at or after c.
  const PrintableRange *range = std::lower_bound(
      std::begin(kPrintableRanges), end, c,
      [](const PrintableRange &r, char16_t value) { return r.last < value; });
  return range != end && range->first <= c;
}

[[nodiscard]] bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dispatch

int16_t NomerisCtlHandle::handlePluginCocoaEvent(const NPCocoaEvent *event) {
  if (event == nullptr) return 0;
  // A handler may let go of the last other reference to this control (stopping the caret
  // timer, which holds one) and still have work to do: hold one until it returns.
  const platform::Ref<NomerisCtlHandle> self(this);
  try {
    switch (event->type) {
      case NPCocoaEventDrawRect:
        handleCocoaEventDrawRect(event);
        return 1;
      case NPCocoaEventMouseDown:
      case NPCocoaEventMouseUp:
      case NPCocoaEventMouseMoved:
      case NPCocoaEventMouseDragged:
        return 1;
      case NPCocoaEventMouseEntered:
        handleCocoaEventMouseEntered(event);
        return 1;
      case NPCocoaEventMouseExited:
        handleCocoaEventMouseExited(event);
        return 1;
      case NPCocoaEventKeyDown:
        handleCocoaEventKeyDown(event);
        return 1;
      case NPCocoaEventKeyUp:
        handleCocoaEventKeyUp(event);
        return 1;
      case NPCocoaEventFlagsChanged:
      case NPCocoaEventWindowFocusChanged:
      case NPCocoaEventScrollWheel:
      case NPCocoaEventTextInput:
        return 1;
      case NPCocoaEventFocusChanged:
        handleCocoaEventFocusChanged(event);
        return 1;
      default:
        traceWithLevel(kTraceLevelInfo, "<CocoaEvent default>type:%d",
                       static_cast<int>(event->type));
        return 0;
    }
  } catch (const std::exception &) {
    // Out of memory inside a handler: the event is dropped.
    return 0;
  }
}

void NomerisCtlHandle::handleCocoaEventDrawRect(const NPCocoaEvent *event) {
  cgDrawTextInCGContext(event->data.draw.context);
}

void NomerisCtlHandle::handleCocoaEventMouseEntered(const NPCocoaEvent *) {
  platform::setCursor(platform::Cursor::IBeam);
}

void NomerisCtlHandle::handleCocoaEventMouseExited(const NPCocoaEvent *) {
  platform::setCursor(platform::Cursor::Arrow);
}

// ---------------------------------------------------------------------------------------------
// Keys

bool NomerisCtlHandle::checkKeyboardEvent(const NPCocoaEvent *event) {
  if (event == nullptr || (event->type != NPCocoaEventKeyDown && event->type != NPCocoaEventKeyUp))
    return false;
  const uint16_t keyCode = event->data.key.keyCode;
  if (keyCode == kKeyCodeDelete) return true;
  if (!isTextKeyCode(keyCode)) return false;
  if ((event->data.key.modifierFlags & kRefusedModifiers) != 0) return false;
  const platform::String *characters = event->data.key.characters;
  if (characters == nullptr) return false;
  // A character beyond the Basic Multilingual Plane comes as a surrogate pair: refused whole
  // (never one half of it), and said so once per key press.
  if (characters->length() == 2 && isHighSurrogate(characters->characterAtIndex(0))) {
    if (event->type == NPCocoaEventKeyDown)
      traceWithLevel(kTraceLevelInfo,
                     "<NomerisCtlHandle>checkKeyboardEvent refused a character outside the "
                     "Basic Multilingual Plane");
    return false;
  }
  if (characters->length() != 1) return false;
  return isPrintableCharacter(characters->characterAtIndex(0));
}

void NomerisCtlHandle::handleCocoaEventKeyDown(const NPCocoaEvent *event) {
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>handleCocoaEventKeyDown _isfocused %d",
                 static_cast<int>(_isFocused));
  const int32_t count = inputCharactersLength();
  if (!_isFocused || !checkKeyboardEvent(event)) return;
  if (event->data.key.keyCode == kKeyCodeDelete) {
    if (count > 0) deleteLastCharacter(count);
  } else {
    std::string bytes = event->data.key.characters->utf8();
    insertCharacterBytes(bytes, count);
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  // The caret stays solid while keys are going down; the key-up restarts the blinking.
  stopFocusIndicatorTimer();
  _isFocusIndicated = true;
}

void NomerisCtlHandle::insertCharacterBytes(const std::string &bytes, int32_t count) {
  // The input core counts bytes: a character that would take the value past the maximum is
  // swallowed whole.
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size == 0 || static_cast<int64_t>(count) + size > _maxLength) return;
  // Room for the character's size before the value takes it, so that keeping the size
  // cannot fail afterwards: the sizes always match the characters held (Delete and the dots
  // rely on them).
  if (_inputCharacterSizes.size() == _inputCharacterSizes.capacity())
    _inputCharacterSizes.reserve(2 * _inputCharacterSizes.size() + 16);
  std::string buffer(bytes);
  const uint32_t nResult = InsertCharacter(
      _sipHandle, reinterpret_cast<unsigned char *>(buffer.data()), static_cast<int>(size));
  OPENSSL_cleanse(buffer.data(), buffer.size());
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>InsertCharacter nResult %d",
                 static_cast<int>(nResult));
  if (nResult != kResultOK) return;
  _inputCharacterSizes.push_back(static_cast<uint8_t>(size));
  redrawNomeris();
  execTextChangeCallbackFunc();
}

void NomerisCtlHandle::deleteLastCharacter(int32_t count) {
  // The last character's bytes, never more than the value holds (one byte when the sizes are
  // unknown).
  int32_t bytes = _inputCharacterSizes.empty() ? 1 : _inputCharacterSizes.back();
  if (bytes > count) bytes = count;
  int32_t removed = 0;
  uint32_t nResult = kResultOK;
  while (removed < bytes) {
    nResult = DeleteCharacter(_sipHandle);
    if (nResult != kResultOK) break;
    ++removed;
  }
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>DeleteCharacter nResult %d",
                 static_cast<int>(nResult));
  if (removed == 0) return;
  if (!_inputCharacterSizes.empty()) {
    if (removed >= _inputCharacterSizes.back())
      _inputCharacterSizes.pop_back();
    else
      _inputCharacterSizes.back() = static_cast<uint8_t>(_inputCharacterSizes.back() - removed);
  }
  redrawNomeris();
  execTextChangeCallbackFunc();
}

void NomerisCtlHandle::handleCocoaEventKeyUp(const NPCocoaEvent *event) {
  traceWithLevel(kTraceLevelInfo, "<handleCocoaEventKeyUp>_isfocused %d",
                 static_cast<int>(_isFocused));
  if (!_isFocused || !checkKeyboardEvent(event)) return;
  startFocusIndicatorTimer();
  // startFocusIndicatorTimer drops only the reference it took itself, so this control lives on;
  // the analyser does not follow the reference count.
  redrawNomeris();  // NOLINT(clang-analyzer-cplusplus.NewDelete)
}

// ---------------------------------------------------------------------------------------------
// Focus and the keyboard guard

void NomerisCtlHandle::handleCocoaEventFocusChanged(const NPCocoaEvent *event) {
  const bool hasFocus = event->data.focus.hasFocus != 0;
  _isFocused = hasFocus;
  _isFocusIndicated = hasFocus;
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>handleCocoaEventFocusChanged hasFocus %d",
                 static_cast<int>(hasFocus));
  if (hasFocus) {
    // Secure event input nests: this control takes one enable of its own (once, however many
    // gains arrive) and gives back exactly that one, so a state set by someone else, or by
    // another box, is never switched off under them.
    _lastSecureInputStatus = platform::IsSecureEventInputEnabled() ? 1 : 0;
    if (!_secureInputEnabledByControl) {
      const platform::OSStatus status = platform::EnableSecureEventInput();
      _secureInputEnabledByControl = status == platform::noErr;
      traceWithLevel(kTraceLevelInfo,
                     "<NomerisCtlHandle>EnableSecureEventInput status %d, was enabled %d",
                     static_cast<int>(status), static_cast<int>(_lastSecureInputStatus));
    }
    selectPasswordInputSource();
    if (_pluginInstance != nullptr && _nomerisPluginID && !_nomerisPluginID->isEmpty()) {
      const platform::String id = escapeForScriptString(*_nomerisPluginID);
      if (auto script = platform::String::fromUTF8(platform::formatString(kKeyBlockerScript, &id)))
        execJavascriptFunction(*script);
    }
    startFocusIndicatorTimer();
  } else {
    releaseSecureEventInput();
    restoreInputKeyboardSource();
    stopFocusIndicatorTimer();
  }
  // The timer calls drop only references they took themselves (see handleCocoaEventKeyUp).
  redrawNomeris();  // NOLINT(clang-analyzer-cplusplus.NewDelete)
}

void NomerisCtlHandle::releaseSecureEventInput() {
  if (!_secureInputEnabledByControl) return;
  const platform::OSStatus status = platform::DisableSecureEventInput();
  _secureInputEnabledByControl = false;
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>DisableSecureEventInput status %d",
                 static_cast<int>(status));
}

void NomerisCtlHandle::relinquishFocusGuards() {
  releaseSecureEventInput();
  if (_isFocused) {
    _isFocused = false;
    _isFocusIndicated = false;
    restoreInputKeyboardSource();
  }
  stopFocusIndicatorTimer();
}

bool NomerisCtlHandle::isNomerisPreferInputsourceID(const platform::String &inputSourceID) {
  return inputSourceID == platform::String::fromASCII(kPreferredInputSourceID);
}

void NomerisCtlHandle::selectPasswordInputSource() {
  const std::optional<platform::InputSourceList> list =
      platform::TISCreateInputSourceList(nullptr, false);
  if (!list) return;

  // Pass 1: the user's selected source, unless it is already the preferred one.
  std::optional<platform::String> remembered;
  for (const platform::InputSourceRef &source : *list) {
    if (source->isSelected() && !isNomerisPreferInputsourceID(source->id())) {
      traceWithLevel(kTraceLevelInfo, "<selectPasswordInputSource>Selected keyboard (%@)",
                     &source->id());
      remembered = source->id();
      break;
    }
  }

  // Pass 2: the preferred source, selected now or already.
  bool finished = false;
  for (const platform::InputSourceRef &source : *list) {
    if (!isNomerisPreferInputsourceID(source->id())) continue;
    if (!source->isSelected() && source->isSelectCapable()) {
      const platform::OSStatus status = platform::TISSelectInputSource(source);
      traceWithLevel(kTraceLevelInfo,
                     "<selectPasswordInputSource>TISSelectInputSource(%@) status %d", &source->id(),
                     static_cast<int>(status));
      finished = true;
      break;
    }
    if (source->isSelected()) {
      finished = true;
      break;
    }
  }

  // Pass 3: any ASCII-capable keyboard.
  if (!finished && !list->empty()) {
    for (const platform::InputSourceRef &source : *list) {
      if (!source->isSelectCapable() || !source->isASCIICapable() ||
          source->category() != platform::InputSourceCategory::Keyboard)
        continue;
      const platform::OSStatus status = platform::TISSelectInputSource(source);
      traceWithLevel(kTraceLevelInfo,
                     "<selectPasswordInputSource>isAsciiCapable TISSelectInputSource(%@) status %d",
                     &source->id(), static_cast<int>(status));
      if (remembered && *remembered == source->id()) remembered.reset();
      break;
    }
  }

  // Nothing new remembered (the user is on the preferred source already) keeps what an
  // earlier gain of this same focus remembered; focus loss restores it and forgets it.
  if (remembered && !remembered->isEmpty()) _lastSelectedInputSourceID = remembered;
}

void NomerisCtlHandle::restoreInputKeyboardSource() {
  traceWithLevel(kTraceLevelInfo, "<restoreInputKeyboardSource>_selectedKeyboard : %@",
                 _lastSelectedInputSourceID ? &*_lastSelectedInputSourceID : nullptr);
  // Restored once: a later focus loss must not switch the user back to this source after
  // they chose another one themselves.
  const std::optional<platform::String> selected = std::move(_lastSelectedInputSourceID);
  _lastSelectedInputSourceID.reset();
  if (!selected || selected->isEmpty()) return;
  const std::optional<platform::InputSourceList> list =
      platform::TISCreateInputSourceList(&*selected, true);
  if (!list || list->empty()) return;
  const platform::InputSourceRef &source = list->front();
  const platform::OSStatus enableStatus = platform::TISEnableInputSource(source);
  traceWithLevel(kTraceLevelInfo, "<restoreInputKeyboardSource>TISEnableInputSource(%@) status %d",
                 &source->id(), static_cast<int>(enableStatus));
  const platform::OSStatus selectStatus = platform::TISSelectInputSource(source);
  traceWithLevel(kTraceLevelInfo, "<restoreInputKeyboardSource>TISSelectInputSource(%@) status %d",
                 &source->id(), static_cast<int>(selectStatus));
}

// ---------------------------------------------------------------------------------------------
// Caret timer

void NomerisCtlHandle::startFocusIndicatorTimer() {
  if (!_isFocused) return;
  stopFocusIndicatorTimer();
  // The timer holds the control while it runs; stopFocusIndicatorTimer lets go.
  platform::Ref<NomerisCtlHandle> control(this);
  _focusIndicatorTimer = platform::Timer::create(
      kFocusIndicatorInterval, true,
      [control](platform::Timer &timer) { control->focusIndicatorTimeExpired(&timer); });
  platform::RunLoop::main().addTimer(_focusIndicatorTimer);
}

void NomerisCtlHandle::stopFocusIndicatorTimer() {
  // Take the timer out first: invalidating it lets go of the control.
  platform::Ref<platform::Timer> timer = std::move(_focusIndicatorTimer);
  _focusIndicatorTimer.reset();
  if (timer) timer->invalidate();
}

void NomerisCtlHandle::focusIndicatorTimeExpired(platform::Timer *) {
  _isFocusIndicated = !_isFocusIndicated;
  redrawNomeris();
}
