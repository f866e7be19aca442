/*
 * Runs a text scenario against the test browser and narrates every step. start loads the plug-in,
 * and run splits each line into words and dispatches on the first word to Browser calls. finish
 * tears everything down and reports what was left behind. Most commands act on current_, the box
 * set by the last embed or box command, and check it through needBox. The server command drives
 * serverRound, which plays the page's server with PageServer and compares the recovered value with
 * the expected text. All output goes through say, and fail prints an error and returns false, so a
 * command can end with return fail(...).
 */
#include "Scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "platform/input_source.h"
#include "platform/run_loop.h"
#include "platform/secure_input.h"
#include "platform/text.h"

namespace npbrowser {

namespace {

const char *errorName(NPError error) {
  switch (error) {
    case NPERR_NO_ERROR: return "no error";
    case NPERR_GENERIC_ERROR: return "generic error";
    case NPERR_INVALID_INSTANCE_ERROR: return "invalid instance";
    case NPERR_INVALID_FUNCTABLE_ERROR: return "invalid function table";
    case NPERR_OUT_OF_MEMORY_ERROR: return "out of memory";
    case NPERR_INCOMPATIBLE_VERSION_ERROR:
      return "incompatible browser: needs CoreGraphics drawing and Cocoa events";
    default: return "error";
  }
}

// Puts the number first and then the name, as in "0 (no error)".
std::string errorText(NPError error) {
  return std::to_string(error) + " (" + errorName(error) + ")";
}

// The whole text must be a base-10 integer that fits in long long, with an optional sign: "12a",
// "" and an overflowing value all fail.
[[nodiscard]] bool parseInt(const std::string &text, long long *value) {
  if (text.empty()) return false;
  // errno is cleared first because strtoll only sets it on overflow.
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  *value = v;
  return true;
}

[[nodiscard]] bool parseSeconds(const std::string &text, double *value) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // !(v >= 0) also rejects NaN, so the accepted range is 0 to 3600 inclusive, fractions such as
  // "0.5" included.
  if (text.empty() || end != text.c_str() + text.size() || !(v >= 0) || v > 3600) return false;
  *value = v;
  return true;
}

// Script values from command words: quoted words are strings; true, false, null and
// integers are typed; anything else is a string.
ScriptValue wordValue(const ScenarioWord &word) {
  // Quoting forces a string, so 'true' and "42" stay strings. An unquoted 42 becomes int32, while
  // 3000000000 is beyond int32 and becomes the string "3000000000".
  if (word.quoted) return ScriptValue::string(word.text);
  if (word.text == "true") return ScriptValue::boolean(true);
  if (word.text == "false") return ScriptValue::boolean(false);
  if (word.text == "null") return ScriptValue::null();
  long long v;
  if (parseInt(word.text, &v) && v >= INT32_MIN && v <= INT32_MAX)
    return ScriptValue::int32(static_cast<int32_t>(v));
  return ScriptValue::string(word.text);
}

std::string quote(const std::string &text) { return "\"" + text + "\""; }

// "1 script object", "2 script objects"; "1 key press", "2 key presses".
std::string count(size_t n, const std::string &what) {
  // "press" ends in 's' and so takes "es". n == 1 keeps the singular and 0 takes the plural, as in
  // "0 key presses".
  const bool sibilant = !what.empty() && what.back() == 's';
  return std::to_string(n) + " " + what + (n == 1 ? "" : sibilant ? "es" : "s");
}

// What guards the keyboard now: the process's secure event input and the selected layout.
std::string keyboardState() {
  // Reads the live state on each call, so it shows what focus, blur, keyboard and destroy have
  // just changed.
  const std::string source = platform::selectedKeyboardInputSourceID();
  return std::string("keyboard: secure event input ") +
         (platform::IsSecureEventInputEnabled() ? "on" : "off") + ", input source " +
         (source.empty() ? "(none selected)" : source);
}

// Rejoins the words with single spaces and drops their quoting, so the words a and 'b  c' give "a
// b  c".
std::string joinWords(const std::vector<ScenarioWord> &words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i].text;
  }
  return out;
}

}  // namespace

// Splits on whitespace. A quote opens a run that may hold spaces and can sit in the middle of a
// word, so ab'c d'e is the one word "abc de", marked quoted. A backslash escapes the next
// character only inside double quotes.
std::vector<ScenarioWord> splitCommand(const std::string &line, bool *ok) {
  std::vector<ScenarioWord> words;
  if (ok) *ok = true;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    ScenarioWord word;
    bool any = false;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
      const char c = line[i];
      if (c == '\'' || c == '"') {
        word.quoted = true;
        // any lets an empty pair of quotes produce an empty quoted word, which would otherwise be
        // dropped.
        any = true;
        ++i;
        bool closed = false;
        while (i < line.size()) {
          if (line[i] == c) {
            closed = true;
            ++i;
            break;
          }
          if (c == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
          word.text.push_back(line[i++]);
        }
        // An unclosed quote stops splitting at once: ok becomes false and only the words finished
        // so far are returned.
        if (!closed) {
          if (ok) *ok = false;
          return words;
        }
      } else {
        word.text.push_back(c);
        any = true;
        ++i;
      }
    }
    if (any) words.push_back(std::move(word));
  }
  return words;
}

bool parseKeySpec(const std::string &spec, KeyStroke *key) {
  uint32_t modifiers = 0;
  std::string rest = spec;
  // Modifiers are the words before the last '+' (a lone '+' is the key itself).
  for (;;) {
    // Each pass peels one modifier name off the front: "cmd+shift+a" gives command and shift and
    // then the key "a", "ctrl++" gives control and then the key "+", and an unknown name fails.
    const size_t plus = rest.find('+');
    if (plus == std::string::npos || plus == 0 || plus + 1 >= rest.size()) break;
    std::string name = rest.substr(0, plus);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "shift") modifiers |= NPCocoaModifierShift;
    else if (name == "control" || name == "ctrl") modifiers |= NPCocoaModifierControl;
    else if (name == "option" || name == "alt") modifiers |= NPCocoaModifierOption;
    else if (name == "command" || name == "cmd") modifiers |= NPCocoaModifierCommand;
    else if (name == "function" || name == "fn") modifiers |= NPCocoaModifierFunction;
    else if (name == "capslock") modifiers |= NPCocoaModifierCapsLock;
    else return false;
    rest = rest.substr(plus + 1);
  }
  // When namedKey does not know the rest, one character (or a surrogate pair joined into one code
  // point) is looked up by character first, and only then are digits read as a raw key code. So
  // "7" is the 7 key, while "07" is key code 7 with no character.
  KeyStroke stroke = namedKey(rest);
  if (stroke.keyCode == 0xFFFF) {
    auto text = platform::String::fromUTF8(rest);
    long long code;
    if (text && text->length() == 1) {
      stroke = keyForCharacter(text->characterAtIndex(0));
    } else if (text && text->length() == 2 && text->characterAtIndex(0) >= 0xD800 &&
               text->characterAtIndex(0) <= 0xDBFF) {
      stroke = keyForCharacter(0x10000 + ((text->characterAtIndex(0) - 0xD800) << 10) +
                               (text->characterAtIndex(1) - 0xDC00));
    } else if (parseInt(rest, &code) && code >= 0 && code <= 0xFFFF) {
      stroke = KeyStroke{};
      stroke.keyCode = static_cast<uint16_t>(code);
    } else {
      return false;
    }
  }
  // The spec's modifiers are added to any the stroke already carries; they do not replace them.
  stroke.modifiers |= modifiers;
  *key = stroke;
  return true;
}

// ---------------------------------------------------------------------------------------------

ScenarioRunner::ScenarioRunner(std::ostream &out, ScenarioOptions options)
    : out_(out), options_(std::move(options)) {}

// finish resets browser_, so destroying a runner after an explicit finish does nothing more.
ScenarioRunner::~ScenarioRunner() {
  if (browser_) finish();
}

void ScenarioRunner::say(const char *who, const std::string &text) {
  out_ << "  " << who;
  // Pads the speaker name to 8 columns so the bars line up; "page" is followed by four spaces.
  for (size_t n = std::char_traits<char>::length(who); n < 8; ++n) out_ << ' ';
  out_ << "| " << text << '\n';
}

bool ScenarioRunner::fail(const std::string &message) {
  say("error", message);
  // Flushed at once so the error appears even if the run stops right after it.
  out_.flush();
  return false;
}

// Tells having no box at all apart from having a box that was refused or destroyed; every command
// bound to a box calls this before it acts.
bool ScenarioRunner::needBox() {
  if (current_ == nullptr) return fail("no box on the page yet: start with \"embed\"");
  if (!current_->isLive()) return fail("box #" + std::to_string(current_->number()) +
                                       " is not on the page (refused or removed)");
  return true;
}

// A relative name goes under outputDirectory when one is set. The result is made absolute and
// normalised, or left as the joined path if that fails.
std::string ScenarioRunner::path(const std::string &file) const {
  std::filesystem::path p(file);
  if (p.is_relative() && !options_.outputDirectory.empty())
    p = std::filesystem::path(options_.outputDirectory) / p;
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(p, ignored);
  return ignored ? p.string() : absolute.lexically_normal().string();
}

bool ScenarioRunner::start() {
  // The clock choice is set on the main run loop before the browser exists.
  platform::RunLoop::main().useRealClock(options_.realClock);
  browser_ = std::make_unique<Browser>(options_.browser);
  // Installed before the plug-in is loaded, so every request a box makes is narrated according to
  // the PageScript kind attached to it.
  browser_->onURLRequest = [this](Instance &instance, const URLRequest &request) {
    const std::string box = "box #" + std::to_string(instance.number());
    switch (request.script.kind) {
      case PageScript::Kind::None:
        say("page", box + " asks the browser to load " + request.url + " into \"" +
                        request.target + "\"");
        break;
      case PageScript::Kind::KeyBlocker:
        say("page", box + " installs its " + request.script.describe());
        break;
      case PageScript::Kind::FunctionCall:
        say("page", box + " calls the page's " + request.script.describe());
        break;
      case PageScript::Kind::Other:
        say("page", box + " runs " + request.script.describe());
        break;
    }
  };
  std::string error;
  const bool loaded = browser_->load(options_.pluginPath, &error);
  if (!loaded) return fail(error);
  say("browser", "loaded the plug-in " + options_.pluginPath);
  // A null description is shown as "(none)".
  const char *mime = browser_->library()->getMIMEDescription();
  say("browser", std::string("it handles the MIME type ") + (mime ? mime : "(none)"));
  return true;
}

bool ScenarioRunner::runAll(const std::vector<std::string> &lines) {
  // Stops at the first failing line, so later lines are not run.
  for (const std::string &line : lines)
    if (!run(line)) return false;
  return true;
}

bool ScenarioRunner::run(const std::string &line) {
  if (!browser_) return fail("the browser is not running");
  // A line whose first non-blank character is '#' is a comment, whatever follows (an
  // apostrophe in it is not a quote).
  const size_t first = line.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos || line[first] == '#') return true;
  bool ok = true;
  std::vector<ScenarioWord> words = splitCommand(line, &ok);
  if (!ok) return fail("unterminated quote in: " + line);
  if (words.empty()) return true;
  const std::string command = words[0].text;
  Browser &browser = *browser_;

  if (command == "echo") {
    out_ << joinWords(words, 1) << '\n';
    return true;
  }

  // Each word must be name=value with a non-empty name, and the value may be empty or hold further
  // '=' signs. A ServerRandom of @random is replaced by fresh Base64 before embedding, so the box
  // gets exactly the text shown.
  if (command == "embed") {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string shown;
    for (size_t i = 1; i < words.size(); ++i) {
      const size_t eq = words[i].text.find('=');
      if (eq == std::string::npos || eq == 0)
        return fail("embed takes name=value pairs, not \"" + words[i].text + "\"");
      std::string name = words[i].text.substr(0, eq);
      std::string value = words[i].text.substr(eq + 1);
      if (name == "ServerRandom" && value == "@random") {
        WipedBuffer raw;
        if (!PageServer::makeServerRandom(&raw, &value))
          return fail("no random bytes for the server random");
        say("server", "made a fresh 16-byte server random for the page: " + value);
      }
      shown += (shown.empty() ? "" : " ") + name + "=" + value;
      parameters.emplace_back(std::move(name), std::move(value));
    }
    // current_ moves to the new box even when NPP_New refuses it, so later commands report it
    // through needBox as not on the page.
    Instance &instance = browser.embed(parameters);
    current_ = &instance;
    const std::string box = "box #" + std::to_string(instance.number());
    say("page", "embeds " + box + (shown.empty() ? " without parameters" : " with " + shown));
    if (instance.newResult() != NPERR_NO_ERROR)
      return fail("the plug-in refused " + box + ": NPP_New returned " +
                  errorText(instance.newResult()));
    say("browser", box + " created, window " + std::to_string(instance.width()) + " x " +
                       std::to_string(instance.height()));
    return true;
  }

  if (command == "box") {
    long long n;
    // Boxes are numbered from 1 in embedding order, so "box 2" selects instances()[1].
    if (words.size() != 2 || !parseInt(words[1].text, &n) || n < 1 ||
        n > static_cast<long long>(browser.instances().size()))
      return fail("box takes the number of an embedded box");
    current_ = browser.instances()[static_cast<size_t>(n - 1)].get();
    say("page", "box #" + std::to_string(n) + " is now the current box");
    return true;
  }

  if (command == "size") {
    long long w, h;
    // The sizes are checked before needBox, so a bad size is reported even when there is no box.
    if (words.size() != 3 || !parseInt(words[1].text, &w) || !parseInt(words[2].text, &h) ||
        w < 1 || h < 1 || w > 4096 || h > 4096)
      return fail("size takes a width and a height from 1 to 4096");
    if (!needBox()) return false;
    browser.setWindow(*current_, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    say("browser", "box #" + std::to_string(current_->number()) + " window is now " +
                       words[1].text + " x " + words[2].text);
    return true;
  }

  if (command == "focus" || command == "blur") {
    if (!needBox()) return false;
    const std::string box = "box #" + std::to_string(current_->number());
    if (command == "focus") {
      say("user", "clicks into " + box + " (it gets keyboard focus)");
      browser.focus(*current_);
    } else {
      say("user", "clicks elsewhere (" + box + " loses keyboard focus)");
      browser.blur(*current_);
    }
    // Printed after the focus change so its effect on secure input and the input source shows.
    say("browser", keyboardState());
    return true;
  }

  if (command == "keyboard") {
    if (words.size() == 2 && words[1].text == "us") {
      platform::setUpUSLayoutSelected();
      say("user", "works on the US keyboard layout");
    } else if (words.size() == 2 && words[1].text == "french") {
      platform::setUpFrenchLayoutWithUSEnabled();
      say("user", "works on the French keyboard layout (the US layout is enabled too)");
    } else {
      return fail("keyboard takes us or french");
    }
    say("browser", keyboardState());
    return true;
  }

  if (command == "type") {
    if (!needBox()) return false;
    const std::string text = joinWords(words, 1);
    bool valid = true;
    say("user", "types " + quote(text));
    // valid reports whether the text was UTF-8, and the returned count is how many key presses
    // reached the box.
    const size_t keys = browser.type(*current_, text, &valid);
    if (!valid) return fail("the text is not valid UTF-8");
    say("browser", "delivered " + count(keys, "key press") + " to box #" +
                       std::to_string(current_->number()));
    return true;
  }

  if (command == "key" || command == "keydown" || command == "keyup") {
    if (!needBox()) return false;
    if (words.size() < 2) return fail(command + " takes a key");
    // Each further word is a separate key sent in order; parsing stops at the first unknown key,
    // after the earlier keys have already been sent.
    for (size_t i = 1; i < words.size(); ++i) {
      KeyStroke key;
      if (!parseKeySpec(words[i].text, &key)) return fail("unknown key \"" + words[i].text + "\"");
      const std::string what = command == "key"       ? "presses"
                               : command == "keydown" ? "holds down"
                                                      : "releases";
      say("user", what + " " + words[i].text + " (key code " + std::to_string(key.keyCode) + ")");
      const int redraws = current_->invalidationCount();
      if (command == "key") browser.press(*current_, key);
      else if (command == "keydown") browser.keyDown(*current_, key);
      else browser.keyUp(*current_, key);
      // A key the box takes always makes it redraw (the caret at least).
      if (current_->invalidationCount() == redraws)
        say("browser", "box #" + std::to_string(current_->number()) + " ignored that key");
    }
    return true;
  }

  if (command == "mouse") {
    if (!needBox()) return false;
    // Only the exact word after "mouse" selects an event; a nonzero result means the box handled
    // it.
    static const std::pair<const char *, NPCocoaEventType> kKinds[] = {
        {"enter", NPCocoaEventMouseEntered}, {"exit", NPCocoaEventMouseExited},
        {"down", NPCocoaEventMouseDown},     {"up", NPCocoaEventMouseUp},
        {"move", NPCocoaEventMouseMoved},    {"drag", NPCocoaEventMouseDragged}};
    for (const auto &kind : kKinds) {
      if (words.size() == 2 && words[1].text == kind.first) {
        const int16_t handled = browser.mouse(*current_, kind.second);
        say("user", std::string("mouse ") + kind.first + " over box #" +
                        std::to_string(current_->number()) +
                        (handled ? "" : " (the box ignored it)"));
        return true;
      }
    }
    return fail("mouse takes enter, exit, down, up, move or drag");
  }

  if (command == "call") {
    if (!needBox()) return false;
    if (words.size() < 2) return fail("call takes a method name");
    std::vector<ScriptValue> args;
    std::string shown;
    // Arguments start at the third word; each is typed by wordValue and shown through its describe
    // text.
    for (size_t i = 2; i < words.size(); ++i) {
      args.push_back(wordValue(words[i]));
      shown += (i > 2 ? ", " : "") + args.back().describe();
    }
    // The result is printed whatever it holds, so a failing call does not fail the line.
    const ScriptResult result = browser.invoke(*current_, words[1].text, args);
    say("page", "box." + words[1].text + "(" + shown + ") -> " + result.describe());
    return true;
  }

  if (command == "get") {
    if (!needBox()) return false;
    if (words.size() != 2) return fail("get takes a property name");
    const ScriptResult result = browser.getProperty(*current_, words[1].text);
    say("page", "box." + words[1].text + " -> " + result.describe());
    return true;
  }

  if (command == "set") {
    if (!needBox()) return false;
    if (words.size() != 3) return fail("set takes a property name and a value");
    const ScriptValue value = wordValue(words[2]);
    const ScriptResult result = browser.setProperty(*current_, words[1].text, value);
    // A property that exists reports only set or refused; otherwise the result's own description
    // is shown.
    say("page", "box." + words[1].text + " = " + value.describe() + " -> " +
                    (result.exists ? (result.ok ? "set" : "refused") : result.describe()));
    return true;
  }

  if (command == "wait") {
    double seconds;
    if (words.size() != 2 || !parseSeconds(words[1].text, &seconds))
      return fail("wait takes a number of seconds (0 to 3600)");
    // wait needs no box. When there is one, the change in its draw count is reported, and a
    // focused box drawn at least once is described as blinking its caret.
    const int drawsBefore = current_ != nullptr ? current_->drawCount() : 0;
    browser.runFor(seconds);
    std::string draws;
    if (current_ != nullptr) {
      const int drawn = current_->drawCount() - drawsBefore;
      draws = " (box #" + std::to_string(current_->number()) + " was drawn " +
              count(static_cast<size_t>(drawn), "time") + " meanwhile" +
              (current_->hasFocus() && drawn > 0 ? ": its caret blinks" : "") + ")";
    }
    say("browser", words[1].text + " s pass" + draws);
    return true;
  }

  if (command == "draw") {
    if (!needBox()) return false;
    if (words.size() != 2) return fail("draw takes a PNG file name");
    const std::string file = path(words[1].text);
    std::error_code ignored;  // a missing folder is made; renderPNG reports what still fails
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    if (!browser.renderPNG(*current_, file)) return fail("could not write " + file);
    // lastPNG_ changes only after a successful write.
    lastPNG_ = file;
    say("screen", "box #" + std::to_string(current_->number()) + " drawn to " + file + " (" +
                      std::to_string(current_->width()) + " x " +
                      std::to_string(current_->height()) + " pixels)");
    return true;
  }

  if (command == "server") {
    if (!needBox()) return false;
    if (words.size() > 2) return fail("server takes at most the expected value");
    // The flag tells "server" (nothing to compare) apart from "server ''" (expects an empty
    // value), since both pass an empty string.
    return serverRound(words.size() == 2 ? words[1].text : std::string(), words.size() == 2);
  }

  if (command == "status") {
    say("browser", count(browser.liveObjectCount(), "script object") + " alive, " +
                       count(browser.liveAllocationCount(), "memory block") +
                       " handed to the plug-in and not yet given back");
    if (Instance *focused = browser.focusedInstance())
      say("browser", "box #" + std::to_string(focused->number()) + " has keyboard focus");
    say("browser", keyboardState());
    return true;
  }

  if (command == "destroy") {
    if (!needBox()) return false;
    const NPError result = browser.destroy(*current_);
    say("page", "removes box #" + std::to_string(current_->number()) +
                    " (NPP_Destroy returned " + errorText(result) + ")");
    say("browser", keyboardState());
    // The command fails unless NPP_Destroy returned no error, which also stops runAll.
    return result == NPERR_NO_ERROR;
  }

  return fail("unknown command \"" + command + "\"");
}

bool ScenarioRunner::serverRound(const std::string &expected, bool haveExpected) {
  Browser &browser = *browser_;
  Instance &box = *current_;
  // Cleared first so a failed round leaves no value from an earlier round.
  lastRecovered_.clear();

  std::string serverRandomText;
  // If the page gave several ServerRandom parameters, the last one wins.
  for (const auto &parameter : box.parameters())
    if (parameter.first == "ServerRandom") serverRandomText = parameter.second;
  std::vector<unsigned char> rsBytes;
  if (!base64Decode(serverRandomText, &rsBytes) || rsBytes.size() != kRandomSize)
    return fail("the box was not given a 16-byte ServerRandom, so no server can read it");
  WipedBuffer serverRandom(rsBytes.data(), rsBytes.size());
  // The ordinary vector is zeroed once the wiped copy exists.
  std::fill(rsBytes.begin(), rsBytes.end(), 0);

  std::string error;
  // A server is built from the configured key on every round and dropped when the round ends.
  auto server = PageServer::withPrivateKeyHex(options_.serverPrivateKeyHex, &error);
  if (!server) return fail(error);

  const ScriptResult cipherType = browser.getProperty(box, "CipherType");
  const ScriptResult outputType = browser.getProperty(box, "OutputValueType");
  // The cipher and output types decide the decryption and the comparison below, so both must be
  // readable before the box is asked for anything.
  if (!cipherType.ok || !outputType.ok)
    return fail("the box does not tell its CipherType and OutputValueType");

  const ScriptResult clientRandomText = browser.invoke(box, "GetClientRandom");
  say("page", "box.GetClientRandom() -> " + clientRandomText.describe());
  if (!clientRandomText.ok || !clientRandomText.value.isString()) {
    if (cipherType.value.intValue == 0)
      say("server", "with CipherType 0 the box hands out no client random, so the server "
                    "cannot rebuild the key (use CipherType=1)");
    return fail("no encrypted client random from the box");
  }
  const ScriptResult valueText = browser.invoke(box, "GetValue");
  say("page", "box.GetValue() -> " + valueText.describe());
  if (!valueText.ok || !valueText.value.isString())
    return fail("no encrypted value from the box (nothing typed, or no server random)");
  say("page", "sends both texts to its server");

  WipedBuffer clientRandom;
  // The client random is recovered first because decryptValue needs it together with the server
  // random.
  if (!server->decryptClientRandom(clientRandomText.value.stringValue, &clientRandom, &error))
    return fail(error);
  say("server", "decrypted the client random with its SM2 private key (16 bytes)");
  WipedBuffer plain;
  // The cipher type read from the box selects the algorithm: 0 for triple DES, any other value for
  // SM4.
  if (!PageServer::decryptValue(valueText.value.stringValue, serverRandom, clientRandom,
                                cipherType.value.intValue, &plain, &error))
    return fail(error);
  say("server", std::string("mixed the key and IV from both randoms and decrypted the value "
                            "with ") +
                    (cipherType.value.intValue != 0 ? "SM4-CBC" : "triple-DES-CBC"));
  lastRecovered_ = textOf(plain);
  // Output type 2 carries Base64 of a SHA-1 digest, so the expected text is hashed the same way
  // before comparing; any other output type is compared as plain text.
  if (outputType.value.intValue == 2) {
    say("server", "recovered (Base64 of the SHA-1 of the password): " + lastRecovered_);
    if (haveExpected) {
      const bool same = lastRecovered_ == PageServer::sha1Base64(expected);
      say("server", std::string("SHA-1 of ") + quote(expected) +
                        (same ? " matches" : " does NOT match"));
      // A mismatch returns false, so runAll stops at this line.
      return same;
    }
    return true;
  }
  if (haveExpected) say("server", "typed:     " + quote(expected));
  say("server", "recovered: " + quote(lastRecovered_));
  if (haveExpected) {
    const bool same = lastRecovered_ == expected;
    say("server", same ? "MATCH: the server reads exactly what the user typed"
                       : "NO MATCH: the box did not take every key (see above)");
    return same;
  }
  return true;
}

bool ScenarioRunner::finish() {
  if (!browser_) return true;
  Browser &browser = *browser_;
  // Every box still on the page is destroyed first and the plug-in is shut down next; only then
  // are leftover blocks and objects counted, so anything given back during teardown is not
  // counted.
  for (const auto &instance : browser.instances()) {
    if (instance->isLive()) {
      const NPError result = browser.destroy(*instance);
      say("page", "goes away: box #" + std::to_string(instance->number()) +
                      " removed (NPP_Destroy returned " + errorText(result) + ")");
    }
  }
  if (browser.isLoaded()) {
    const NPError shutdownResult = browser.shutdown();
    say("browser", "shut the plug-in down (NP_Shutdown returned " + errorText(shutdownResult) +
                       ")");
  }
  const size_t blocks = browser.liveAllocationCount();
  const size_t objects = browser.liveObjectCount();
  if (browser.isLoaded())
    say("browser", "left behind by the plug-in: " + count(blocks, "memory block") +
                       " from NPN_MemAlloc, " + count(objects, "script object"));
  for (const std::string &problem : browser.protocolErrors())
    say("browser", "noticed: " + problem);
  // The run counts as clean only when nothing is left behind and no protocol errors were noticed;
  // the browser is dropped either way.
  const bool clean = blocks == 0 && objects == 0 && browser.protocolErrors().empty();
  // current_ is cleared before browser_ goes, because it points at one of the browser's instances.
  current_ = nullptr;
  browser_.reset();
  return clean;
}

}  // namespace npbrowser
