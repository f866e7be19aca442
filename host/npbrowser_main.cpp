// npbrowser: plays the browser for the password-box plug-in and runs a scenario (commands on
// the command line or in a file), or the demonstration round trip with --demo.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Scenario.h"
#include "demo_server_key.h"

#ifndef NPBROWSER_DEFAULT_PLUGIN
// The bare file name used when no plug-in is installed beside the program; it is returned as is,
// without the program's folder in front.
#define NPBROWSER_DEFAULT_PLUGIN "libnpNomerisCtl.so"
#endif
#ifndef NPBROWSER_INSTALLED_PLUGIN
// Joined to the folder of the running program (the text up to and including its last '/') by
// defaultPluginPath, so a relative value climbs out of that folder.
#define NPBROWSER_INSTALLED_PLUGIN "../lib/libnpNomerisCtl.so"
#endif
#ifndef NPBROWSER_BUILT_IN_SERVER_KEY
// The server public key built into this build, compared by runDemo with the demonstration public
// key to decide whether to print the key-mismatch note.
#define NPBROWSER_BUILT_IN_SERVER_KEY ""
#endif

namespace {

// The plug-in installed beside this program (NPBROWSER_INSTALLED_PLUGIN, relative to the
// program's folder) when there is one, else the build tree's.
std::string defaultPluginPath() {
  // readlink does not write a terminating zero, so one byte is kept spare and the path is built
  // from the returned count n instead of from a C string.
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  // When /proc/self/exe cannot be read (n is -1) or the installed library is not readable, the
  // function falls through to the build tree's name.
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      path = path.substr(0, slash + 1) + NPBROWSER_INSTALLED_PLUGIN;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  }
  return NPBROWSER_DEFAULT_PLUGIN;
}

// The default plug-in name is spliced into the help text by string-literal concatenation, so the
// help shows the name this build was compiled with.
void usage(std::ostream &out) {
  out << "usage: npbrowser [options] [COMMAND ...]\n"
         "       npbrowser [options] --script FILE\n"
         "       npbrowser [options] --demo [PASSWORD]\n"
         "\n"
         "Plays a web browser for the password-box plug-in: loads it, embeds boxes, sends the\n"
         "user's keys and clicks, calls the box from page script and prints what the page sees.\n"
         "\n"
         "options:\n"
         "  --plugin PATH         the plug-in library (default: the one installed beside\n"
         "                        npbrowser, else " NPBROWSER_DEFAULT_PLUGIN ")\n"
         "  --script FILE         run the commands in FILE, one per line\n"
         "  --demo [PASSWORD]     the demonstration: type PASSWORD, let the server read it\n"
         "  --password TEXT       the demonstration's password (also when it starts with --)\n"
         "  --out DIR             where PNG files go (default: the current directory)\n"
         "  --real-clock          \"wait\" lets time pass for real (default: simulated time)\n"
         "  --table-version N     the browser function table's version number (default 27)\n"
         "  --no-coregraphics     the browser lacks the CoreGraphics drawing model\n"
         "  --no-cocoa            the browser lacks the Cocoa event model\n"
         "  --server-key HEX      the page's server's SM2 private key (64 hex digits; default:\n"
         "                        the DEMONSTRATION key published with the tests)\n"
         "\n"
         "commands (one per argument or line):\n"
         "  embed [name=value ...]   the page embeds a box (ServerRandom=@random: a fresh one)\n"
         "  box N | size W H | focus | blur | keyboard us|french | type TEXT | key SPEC...\n"
         "  keydown SPEC | keyup SPEC\n"
         "  mouse enter|exit|down|up|move|drag | call METHOD [ARG...] | get PROP | set PROP V\n"
         "  wait SECONDS | draw FILE.png | server [EXPECTED] | status | destroy | echo TEXT\n"
         "\n"
         "example:\n"
         "  npbrowser 'embed id=pw CipherType=1 ServerRandom=@random TextChangeCallBackFunc=f' \\\n"
         "            focus 'type secret' 'key delete' 'call GetValue' 'get MaxLength' \\\n"
         "            'draw box.png' 'server secre' destroy\n";
}

// text as one double-quoted word of a scenario command.
std::string quotedWord(const std::string &text) {
  // Each '"' and '\\' gets a backslash so splitCommand rebuilds the exact text as one quoted word;
  // for example the text a"b becomes "a\"b", and a password with spaces stays a single string
  // argument.
  std::string word = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') word.push_back('\\');
    word.push_back(c);
  }
  return word + "\"";
}

// Options are taken by value and moved into the runner. Each step up to the drawing ends the
// demonstration with 1 when it fails; the server check does not, so the page still goes away and
// finish still reports leaks. The result is 0 only when the server recovered the password and
// finish found nothing left behind.
[[nodiscard]] int runDemo(npbrowser::ScenarioOptions options, const std::string &password) {
  std::ostream &out = std::cout;
  out << "\n"
         "NomerisCtl demonstration\n"
         "========================\n"
         "A web page embeds the secure password box (a browser plug-in). The user types a\n"
         "password into it. The page never sees the password: it only gets encrypted text\n"
         "that its server can read. Here a small test browser plays the browser, the page\n"
         "and the user, and then plays the page's server too.\n\n";
  // A mismatch only prints a note; the demonstration still runs and the server step then fails
  // unless --server-key gave the matching private key.
  if (std::strcmp(NPBROWSER_BUILT_IN_SERVER_KEY, demo_server_key::kPublicKeyBase64) != 0) {
    out << "Note: this build's server public key (VESK_SERVER_SM2_PUBLIC_KEY) is not the\n"
           "demonstration key, so the demonstration private key cannot read what the box\n"
           "releases unless --server-key gives the matching private key.\n\n";
  }
  npbrowser::ScenarioRunner runner(out, std::move(options));
  const auto step = [&](const char *title) { out << "\n" << title << "\n"; };

  step("1. The browser loads the plug-in.");
  if (!runner.start()) return 1;

  step("2. The page embeds the box with an id, a text-change callback and a fresh server\n"
       "   random from its server (CipherType=1: SM2 for the client random, SM4 for the value).");
  if (!runner.run("embed id=password1 CipherType=1 ServerRandom=@random "
                  "TextChangeCallBackFunc=onPasswordChange MaxLength=32"))
    return 1;

  step("3. The user clicks into the box. While it has focus, the box guards the keyboard and\n"
       "   installs a script that keeps key events away from the page's own handlers.");
  if (!runner.run("focus")) return 1;

  step("4. The user types the password. After each key the page's callback hears only the\n"
       "   new length, never the characters.");
  // The password goes through quotedWord so that spaces, quotes or backslashes in it reach "type"
  // as one word of literal text.
  if (!runner.run("type " + quotedWord(password))) return 1;

  step("5. Page script asks the box about the value.");
  if (!runner.runAll({"call GetInputLength", "call GetLengthIntensity", "get MaxLength"}))
    return 1;

  step("6. The box as the user sees it: one dot per character and the caret.");
  if (!runner.run("draw npbrowser-demo-box.png")) return 1;

  step("7. The page fetches the encrypted client random and the encrypted value and sends them\n"
       "   to its server. The server (here with the DEMONSTRATION private key from\n"
       "   tests/support/demo_server_key.h) decrypts the client random, rebuilds the key and\n"
       "   IV from both randoms and decrypts the value.");
  // Kept and checked only at the end, so that a failed decryption still lets the page go away and
  // finish report what the plug-in left behind.
  const bool match = runner.run("server " + quotedWord(password));

  step("8. The page goes away.");
  // The result of "blur" is ignored: the demonstration's outcome rests on the server match and on
  // finish.
  runner.run("blur");
  const bool clean = runner.finish();
  out << "\n";
  if (match && clean) {
    out << "Done: the server recovered exactly the typed password; the page only ever held\n"
           "encrypted text.\n"
           "The picture of the box: "
        << runner.lastPNG() << "\n";
    return 0;
  }
  out << "The demonstration did not complete cleanly (see the lines marked error/noticed).\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  npbrowser::ScenarioOptions options;
  options.pluginPath = defaultPluginPath();
  // The demonstration private key stays the default even for scenarios, so "server" works without
  // --server-key whenever the build carries the demonstration public key.
  options.serverPrivateKeyHex = demo_server_key::kPrivateKeyHex;
  std::vector<std::string> commands;
  std::string scriptFile;
  bool demo = false;
  std::string demoPassword = "Tr0ub4dor&3";

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and steps i past it; a missing value ends the
    // program at once with exit status 2.
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) {
        std::cerr << "npbrowser: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else if (arg == "--plugin") {
      options.pluginPath = value("--plugin");
    } else if (arg == "--script") {
      scriptFile = value("--script");
    } else if (arg == "--demo") {
      demo = true;
      // --demo takes the next argument as its password only when it does not start with "--", so
      // "--demo --out dir" keeps the default password; --password accepts values that start with
      // "--".
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) demoPassword = argv[++i];
    } else if (arg == "--password") {
      demoPassword = value("--password");
    } else if (arg == "--out") {
      options.outputDirectory = value("--out");
    } else if (arg == "--real-clock") {
      options.realClock = true;
    } else if (arg == "--table-version") {
      char *end = nullptr;
      // Base 0 lets strtol accept decimal, 0x-prefixed hexadecimal and 0-prefixed octal, so "0x1b"
      // and "27" give the same version.
      const long v = std::strtol(value("--table-version"), &end, 0);
      // The end check refuses trailing text such as "27x", and the range keeps the value inside
      // uint16_t before the cast.
      if (end == nullptr || *end != '\0' || v < 0 || v > 0xFFFF) {
        std::cerr << "npbrowser: --table-version takes a number from 0 to 65535\n";
        return 2;
      }
      options.browser.tableVersion = static_cast<uint16_t>(v);
    } else if (arg == "--no-coregraphics") {
      options.browser.supportsCoreGraphics = false;
    } else if (arg == "--no-cocoa") {
      options.browser.supportsCocoa = false;
    } else if (arg == "--server-key") {
      options.serverPrivateKeyHex = value("--server-key");
    } else if (arg.compare(0, 2, "--") == 0) {
      std::cerr << "npbrowser: unknown option " << arg << "\n\n";
      usage(std::cerr);
      return 2;
    } else {
      commands.push_back(arg);
    }
  }

  if (demo) {
    // --demo runs its own fixed scenario, so commands given with it, on the command line or by
    // --script, would be silently ignored; they are refused with exit status 2 instead.
    if (!commands.empty() || !scriptFile.empty()) {
      std::cerr << "npbrowser: --demo runs its own scenario; give no commands with it\n";
      return 2;
    }
    return runDemo(std::move(options), demoPassword);
  }
  // Script lines are appended after any commands given on the command line, so both sources run in
  // one scenario, command-line commands first.
  if (!scriptFile.empty()) {
    std::ifstream in(scriptFile);
    if (!in) {
      std::cerr << "npbrowser: cannot read " << scriptFile << "\n";
      return 2;
    }
    for (std::string line; std::getline(in, line);) commands.push_back(line);
  }
  // No commands from either source means there is nothing to play; usage goes to stderr with exit
  // status 2, the same status as the other argument errors.
  if (commands.empty()) {
    usage(std::cerr);
    return 2;
  }

  npbrowser::ScenarioRunner runner(std::cout, std::move(options));
  if (!runner.start()) return 1;
  const bool ok = runner.runAll(commands);
  // finish runs even when a command failed, so the remaining boxes are removed and leaks are
  // reported either way; the exit status is 0 only when both succeeded.
  const bool clean = runner.finish();
  return ok && clean ? 0 : 1;
}
