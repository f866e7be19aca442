// Scenarios: a page and a user driving the box through the browser, one command per line,
// with what the page would see printed for people who have never looked inside a plug-in.
//
// Commands (words split like a shell: quotes group, backslash escapes inside double quotes):
//   embed [name=value ...]   a page embeds a box with these parameters; it becomes current.
//                            ServerRandom=@random makes a fresh 16-byte server random.
//   box N                    box N (1, 2, ... in order of embedding) becomes current
//   size WIDTH HEIGHT        the current box's window size (a new box has 200 x 30)
//   focus | blur             the user clicks into the box / elsewhere
//   keyboard us|french       the user's keyboard: the US layout alone, or the French layout
//                            selected with the US layout enabled
//   type TEXT                the user types TEXT, one key per character
//   key SPEC...              presses keys: a name (delete, return, tab, space, escape, left,
//                            ...), one character or a key code, with modifiers in front
//                            ("shift+a", "command+v", "option+e")
//   keydown SPEC | keyup SPEC   one half of a key press (a held key)
//   mouse enter|exit|down|up|move|drag
//   call METHOD [ARG...]     page script calls a method of the box (quoted arguments are
//                            strings; true, false, null and integers are typed values)
//   get PROPERTY | set PROPERTY VALUE
//   wait SECONDS             time passes (the caret blinks)
//   draw FILE.png            the box as the user sees it, written as a PNG
//   server [EXPECTED]        the page's server decrypts the box's client random and value
//   status                   what the browser holds for the plug-in
//   destroy                  the page removes the current box
//   echo TEXT                prints TEXT
// Blank lines and comments (lines whose first non-blank character is '#') are skipped.
#ifndef VESK_HOST_SCENARIO_H
#define VESK_HOST_SCENARIO_H

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "BrowserHost.h"
#include "PageServer.h"

namespace npbrowser {

struct ScenarioOptions {
  std::string pluginPath;
  BrowserOptions browser;
  bool realClock = false;
  // The page's server's SM2 private key (64 hexadecimal digits) for "server".
  std::string serverPrivateKeyHex;
  // Where relative PNG paths go (empty: the current directory).
  std::string outputDirectory;
};

// One word of a command line; quoted words keep their text as a string value.
struct ScenarioWord {
  std::string text;
  bool quoted = false;
};

// splitCommand splits a line like a shell; false in *ok for an unterminated quote.
std::vector<ScenarioWord> splitCommand(const std::string &line, bool *ok);

// parseKeySpec: "delete", "a", "shift+a", "command+v", "51"; false when unknown.
bool parseKeySpec(const std::string &spec, KeyStroke *key);

class ScenarioRunner {
 public:
  ScenarioRunner(std::ostream &out, ScenarioOptions options);
  ~ScenarioRunner();
  ScenarioRunner(const ScenarioRunner &) = delete;
  ScenarioRunner &operator=(const ScenarioRunner &) = delete;

  // start makes the browser and loads the plug-in; false (printed) when that fails.
  bool start();
  // run carries out one command line; false (printed) when it failed.
  bool run(const std::string &line);
  // runAll runs lines until one fails; false then.
  bool runAll(const std::vector<std::string> &lines);
  // finish removes the boxes still on the page, shuts the plug-in down and prints what the
  // plug-in left behind; false when it leaked browser memory or script objects.
  bool finish();

  Browser *browser() { return browser_.get(); }
  Instance *currentBox() { return current_; }
  // The last value a "server" command recovered (empty when none).
  const std::string &lastRecoveredValue() const { return lastRecovered_; }
  // The absolute path of the last PNG a "draw" command wrote (empty when none).
  const std::string &lastPNG() const { return lastPNG_; }

 private:
  bool fail(const std::string &message);
  void say(const char *who, const std::string &text);
  bool needBox();
  std::string path(const std::string &file) const;
  bool serverRound(const std::string &expected, bool haveExpected);

  std::ostream &out_;
  ScenarioOptions options_;
  std::unique_ptr<Browser> browser_;
  Instance *current_ = nullptr;
  std::string lastRecovered_;
  std::string lastPNG_;
};

}  // namespace npbrowser

#endif  // VESK_HOST_SCENARIO_H
