// What the page would run for a "javascript:" URL that the plug-in asks the browser to load.
// The host has no script engine: it recognises the two scripts the box runs (the key blocker
// installed on focus and a call of a page function with literal arguments, such as the
// text-change callback) and keeps any other script as text.
#ifndef VESK_HOST_PAGE_SCRIPT_H
#define VESK_HOST_PAGE_SCRIPT_H

#include <optional>
#include <string>
#include <vector>

namespace npbrowser {

// A literal argument of a function call: a string or a number.
struct ScriptArgument {
  bool isString = false;
  std::string text;   // the string's value (escapes resolved), or the number as written
  double number = 0;  // the number's value
};

struct PageScript {
  enum class Kind {
    None,          // not a javascript: URL
    KeyBlocker,    // the key-event blocker for the element elementId
    FunctionCall,  // function(arguments...)
    Other,         // any other script
  };
  Kind kind = Kind::None;
  std::string code;       // the script, percent-decoded as the browser runs it
  std::string elementId;  // KeyBlocker: the element id, escapes resolved
  std::string function;   // FunctionCall: the function name
  std::vector<ScriptArgument> arguments;

  // One line for people: "onChange('pwd', 3)", "key blocker for element 'pwd'"...
  std::string describe() const;
};

// parsePageScript reads a URL: kind None unless it starts with "javascript:".
PageScript parsePageScript(const std::string &url);

// The key-blocker script exactly as the box installs it, for an element id that needs no
// escaping.
std::string keyBlockerScript(const std::string &elementId);

// The value of a script string literal's body (between the quotes): \\, \', \", \n, \r, \t,
// \b, \f, \v, \0, \xHH, \uHHHH and \u{H...} resolved to UTF-8; nothing when an escape is
// malformed or an unescaped quote or line break appears.
std::optional<std::string> unescapeScriptString(const std::string &body, char quote);

// %HH sequences decoded (others kept as they are).
std::string percentDecode(const std::string &text);

}  // namespace npbrowser

#endif  // VESK_HOST_PAGE_SCRIPT_H
