// NomerisCtlHandle: the password box of one plug-in instance.
//
// It holds the page's settings, owns one input-core handle in which the typed characters are
// kept encrypted, draws the box (one dot per character typed and a blinking caret), takes
// key, mouse and focus events, guards the keyboard while focused (secure event input, a
// password-friendly input source, a page script that keeps key events away from the page)
// and calls back into the page through "javascript:" URLs. The control never holds or draws
// the typed characters themselves: it knows only how many bytes each one took.
//
// Reference counted: initWithNomerisCtlPluginHandle hands back one reference, which the
// scriptable object keeps; the caret timer holds another while it runs. Everything runs on
// the plug-in thread.
#ifndef VESK_PLUGIN_NOMERIS_CTL_HANDLE_H
#define VESK_PLUGIN_NOMERIS_CTL_HANDLE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "BrowserCalls.h"
#include "platform/graphics.h"
#include "platform/npapi.h"
#include "platform/object.h"
#include "platform/run_loop.h"
#include "platform/text.h"

class NomerisCtlHandle : public platform::Object {
 public:
  // ---- Creation, detaching and page parameters ----

  // initWithNomerisCtlPluginHandle makes a control for the scriptable object pluginHandle
  // and the instance record pluginInstance (neither owned), with the default settings and a
  // fresh input-core handle. Returns the control with one reference for the caller (ended
  // with release()), or null when memory runs out or the input-core handle cannot be made
  // (for example when the random generator fails).
  static NomerisCtlHandle *initWithNomerisCtlPluginHandle(NomerisCtlPluginHandle *pluginHandle,
                                                          PluginInstance *pluginInstance);

  // nomerisPluginInstanceDestroy: the instance is going away. Forgets the record, stops the
  // caret timer and, when the box still has focus, gives back the keyboard (secure event
  // input and input source). Drawing, redraws and script calls do nothing afterwards.
  void nomerisPluginInstanceDestroy();
  // nomerisPluginDestroy: the scriptable object is going away. Forgets the record and the
  // object, stops the caret timer and gives back the keyboard as above.
  void nomerisPluginDestroy();

  // setNomerisParameters applies the page's parameters (argc name/value pairs in UTF-8).
  // Nothing is rejected: an invalid value keeps the current setting. Returns 0.
  int setNomerisParameters(int32_t argc, char **argn, char **argv);

  // ---- Events ----

  // handlePluginCocoaEvent dispatches one browser event; 1 when handled, 0 for a null event
  // or an unknown type. Key events count as handled whether or not the key was taken.
  int16_t handlePluginCocoaEvent(const NPCocoaEvent *event);

  // ---- Operations that page script reaches ----

  // The number of bytes entered (the input core counts UTF-8 bytes); 0 when unknown.
  int32_t inputCharactersLength();
  // Empties the value; redraws and calls the page back when something was removed.
  void clearAllInputCharacters();
  // True when minLength <= length <= maxLength.
  bool checkLengthIntensity();
  // True when the value matches the page's "IntensityRegExp" (false when none was given).
  // This and checkMatchRegex share the input-core handle's few answers about the value: once
  // they are spent, a question not answered before on the current value gives false.
  bool checkComplexIntensity();
  // True when the value matches the NUL-terminated expression regex.
  bool checkMatchRegex(const char *regex);
  // The client random encrypted under the built-in server SM2 public key, as Base64 text
  // (cipher type 1; cipher type 0 fails in the input core). On success *text is an
  // array-new string the caller releases with delete[]; on failure *text is untouched and the
  // input core's result code is returned (0x80070057 for a null text).
  uint32_t getBase64EncryptedClientRandom(char **text);
  // The encrypted value as Base64 text, with the page's cipher and output types; ownership
  // and failures as above.
  uint32_t getBase64EncryptedInputValue(char **text);

  // ---- Event handlers ----

  void handleCocoaEventDrawRect(const NPCocoaEvent *event);
  void handleCocoaEventMouseEntered(const NPCocoaEvent *event);
  void handleCocoaEventMouseExited(const NPCocoaEvent *event);
  // checkKeyboardEvent: the key filter. True for Delete (key code 51), and for a key of the
  // letter, digit, punctuation or keypad groups without Control, Command or Function that
  // yields exactly one printable UTF-16 unit (printable by the box's own Unicode table, not by
  // the process's locale). A character outside the Basic Multilingual Plane (a surrogate
  // pair) is refused whole, with a trace line. Only key-down and key-up events qualify.
  bool checkKeyboardEvent(const NPCocoaEvent *event);
  void handleCocoaEventKeyDown(const NPCocoaEvent *event);
  void handleCocoaEventKeyUp(const NPCocoaEvent *event);
  // True when inputSourceID is the preferred input source, "com.apple.keylayout.US".
  bool isNomerisPreferInputsourceID(const platform::String &inputSourceID);
  // Switches to the US layout (or another ASCII-capable keyboard) and remembers the user's
  // source for restoreInputKeyboardSource.
  void selectPasswordInputSource();
  // Selects the source remembered at focus gain again and forgets it (once per focus).
  void restoreInputKeyboardSource();
  void handleCocoaEventFocusChanged(const NPCocoaEvent *event);

  // ---- Caret timer ----

  void startFocusIndicatorTimer();
  void stopFocusIndicatorTimer();
  void focusIndicatorTimeExpired(platform::Timer *timer);

  // ---- Drawing and page calls ----

  // Draws the box into context (nothing once the instance record is gone).
  void cgDrawTextInCGContext(CGContextRef context);
  // Asks the browser to redraw the whole box.
  void redrawNomeris();
  // Runs script in the page as a "javascript:" URL; the browser's result, 0 when nothing ran.
  NPError execJavascriptFunction(const platform::String &javascriptFunction);
  // Calls the page's text-change function with the id and the current length, when the page
  // gave both.
  void execTextChangeCallbackFunc();

  // ---- Helpers ----

  // Formats with platform::formatString ("%@" takes a const platform::String*) and writes the
  // text as one trace record at level.
  static void traceWithLevel(int level, const char *format, ...);
  // The value of one hexadecimal digit; 0 for any other character.
  static int decimalFromHex(char16_t digit);
  // "#RGB" or "#RRGGBB" (either case) as an opaque colour; nothing for any other text.
  static std::optional<platform::Color> colorFromString(const platform::String &text);

  // ---- Read-only properties ----

  int64_t minLength() const { return _minLength; }
  int64_t maxLength() const { return _maxLength; }
  int64_t cipherType() const { return _cipherType; }
  int64_t outputValueType() const { return _outputValueType; }
  // The input-core handle (null when it could not be made); owned by the control.
  void *sipHandle() const { return _sipHandle; }

 private:
  NomerisCtlHandle(NomerisCtlPluginHandle *pluginHandle, PluginInstance *pluginInstance);
  ~NomerisCtlHandle() override;
  // dealloc: the end of the control; destroys the input-core handle.
  void dealloc();
  // Gives back what focus took (secure event input, input source) when the box still has
  // focus at detaching or destruction, and stops the caret timer.
  void relinquishFocusGuards();
  // Gives back the one enable of secure event input this control holds, if any.
  void releaseSecureEventInput();
  // Wipes and forgets the byte counts of the characters entered.
  void forgetCharacterSizes();
  // Inserts the UTF-8 bytes of one character; refuses one that would pass _maxLength.
  void insertCharacterBytes(const std::string &bytes, int32_t count);
  // Deletes the whole last character (all of its bytes).
  void deleteLastCharacter(int32_t count);
  // text escaped for use between single quotes in script run through a "javascript:" URL:
  // quotes, backslashes, line breaks, control characters, '%' and '#' become escapes, so the
  // text stays one string literal; other text is unchanged.
  static platform::String escapeForScriptString(const platform::String &text);

  void *_sipHandle = nullptr;
  PluginInstance *_pluginInstance = nullptr;
  NomerisCtlPluginHandle *_nomerisCtlPluginHandle = nullptr;
  std::optional<platform::String> _nomerisPluginID;
  int64_t _minLength = 6;
  int64_t _maxLength = 100;
  int64_t _cipherType = 0;
  int64_t _outputValueType = 1;
  platform::Color _normalBorderColor = platform::Color::black();
  platform::Color _focusedBorderColor = platform::Color::calibratedRGB(0.73f, 0.85f, 0.98f, 1.0f);
  platform::Color _normalBackgroundColor = platform::Color::white();
  platform::Color _focusedBackgroundColor = platform::Color::white();
  int64_t _normalBorderWidth = 2;
  int64_t _focusedBorderWidth = 4;
  std::optional<platform::String> _textChangeCallbackFunc;
  platform::Ref<platform::Timer> _focusIndicatorTimer;
  bool _isFocused = false;
  bool _isFocusIndicated = false;
  std::optional<platform::String> _lastSelectedInputSourceID;
  uint8_t _lastSecureInputStatus = 0;
  // True while this control holds one enable of secure event input (taken at focus gain,
  // given back exactly once at focus loss or destruction).
  bool _secureInputEnabledByControl = false;
  // The UTF-8 byte count of each character entered, in order: Delete removes the whole last
  // character. Lengths only, never the characters.
  std::vector<uint8_t> _inputCharacterSizes;
};

#endif  // VESK_PLUGIN_NOMERIS_CTL_HANDLE_H
