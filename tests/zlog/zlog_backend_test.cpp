// Tests of the logging backend: configuration snippets and the exact bytes they produce,
// the configurations that must be refused, rotation, hex dumps and concurrent writers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "zlog.h"
#include "zlog_test_support.h"

namespace {

using zlog_test::Exists;
using zlog_test::FdCapture;
using zlog_test::MatchesShape;
using zlog_test::ReadFile;
using zlog_test::ReplaceAll;
using zlog_test::TempDir;
using zlog_test::WriteFile;

// Names of every variable these tests set, whether read by the library or by %E in a
// configuration. SetUp and TearDown both unset them, so a value left by one test never reaches the
// next.
const char *const kVariables[] = {"ZLOG_CONF_PATH", "ZLOG_STRICT_INIT", "ZLOG_PROFILE_ERROR",
                                  "ZLOG_PROFILE_DEBUG", "APP_TAG", "LOGDIR"};

// Each test runs with its own temporary directory as the working directory. Relative paths in
// configurations, such as "out.log", are created there and removed with the directory.
class ZlogTest : public ::testing::Test {
 protected:
  // The path check comes first because a failed mkdtemp leaves the path empty, and the chdir below
  // would then fail. The old directory is saved before the chdir so TearDown can go back to it.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const char *name : kVariables) unsetenv(name);
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // zlog_fini runs even if the test already closed the library; DiagnosticsFiles shows that a
  // second close only writes a warning. TearDown runs before the fixture and its TempDir are
  // destroyed, so files are closed and the process has left the directory before the directory is
  // removed.
  void TearDown() override {
    zlog_fini();
    for (const char *name : kVariables) unsetenv(name);
    EXPECT_EQ(chdir(cwd_), 0);
  }

  // Init writes the configuration ($D stands for the temporary directory) and opens it.
  int Init(const std::string &conf) {
    // Kept so a test can rewrite the same file after a successful Init, as
    // ReloadPeriodIsAcceptedAndIgnored does.
    conf_path_ = dir_ / "test.conf";
    // Replacing $D gives absolute paths inside the directory where a relative one would not do,
    // such as a pipe command's target or a lock file.
    WriteFile(conf_path_, ReplaceAll(conf, "$D", dir_.path()));
    return zlog_init(conf_path_.c_str());
  }
  std::string Read(const std::string &name) const { return ReadFile(dir_ / name); }

  TempDir dir_;
  std::string conf_path_;
  // getcwd returns null for a longer path, and SetUp stops the test when that happens.
  char cwd_[4096];
};

// One record for Log: category name, numeric level and message text.
struct Call {
  const char *category;
  int level;
  const char *message;
};

// The source position is fixed; SourcePositionAndPercent expects it back through %F, %f, %L and
// %U. The numbers 12 and 8 match the lengths of "src/io/net.c" and "send_all", as 6 and 4 match
// "test.c" and "main" below. The message goes through "%s", so a percent sign in it is never read
// as a conversion.
void Log(const Call &call) {
  zlog(zlog_get_category(call.category), "src/io/net.c", 12, "send_all", 8, 77, call.level, "%s", call.message);
}

struct OutputCase {
  const char *name;
  // Set before Init, with $D replaced in each value. Every key used appears in kVariables, so
  // TearDown clears it.
  std::map<std::string, std::string> env;
  const char *conf;
  // Logged in order, after Init has succeeded.
  std::vector<Call> calls;
  // Files not listed are not checked. Contents are compared after zlog_fini, so a cut record shows
  // its limit. With buffer max = 16, the 21-byte "0123456789abcdefghij\n" becomes 12 characters,
  // "..." and a newline (16 bytes). "0123456789abcde\n" is exactly 16 and stays whole, and the
  // 17-byte record is cut.
  std::map<std::string, std::string> expected;  // file -> exact content
};

// The expectations show 20 printing as DEBUG, 40 as INFO, 80 as WARN and 100 as ERROR. In
// LevelSelectors, eq.log (.=INFO) takes only 40. ne.log (.!INFO) takes 100 and 20. ge.log (WARN)
// takes only 100, since it keeps levels from 80 up. all.log takes every record. In
// CategorySelectors, "aa_" reaches aa and aa_bb but not aab or aa1_x, which only the "!" rule
// catches.
const OutputCase kOutputCases[] = {
    {"LevelSelectors",
     {},
     "[formats]\ns = \"%V %v %m%n\"\n[rules]\naa.=INFO \"eq.log\"; s\naa.!INFO \"ne.log\"; s\n"
     "aa.WARN \"ge.log\"; s\naa.*   \"all.log\"; s\n",
     {{"aa", 40, "i"}, {"aa", 100, "e"}, {"aa", 20, "d"}},
     {{"eq.log", "INFO info i\n"},
      {"ne.log", "ERROR error e\nDEBUG debug d\n"},
      {"ge.log", "ERROR error e\n"},
      {"all.log", "INFO info i\nERROR error e\nDEBUG debug d\n"}}},
    {"LevelNamesIgnoreCase",
     {},
     "[formats]\ns = \"%V %m%n\"\n[rules]\naa.warn \"out.log\"; s\n",
     {{"aa", 60, "dropped"}, {"aa", 80, "kept"}},
     {{"out.log", "WARN kept\n"}}},
    {"CategorySelectors",
     {},
     "[formats]\ns = \"%c %m%n\"\n[rules]\naa_.* \"super.log\"; s\naa.* \"exact.log\"; s\n!.* \"orphan.log\"; s\n",
     {{"aa", 40, "1"}, {"aa_bb", 40, "2"}, {"aab", 40, "3"}, {"xx", 40, "4"}, {"aa1_x", 40, "5"}},
     {{"super.log", "aa 1\naa_bb 2\n"}, {"exact.log", "aa 1\n"}, {"orphan.log", "aab 3\nxx 4\naa1_x 5\n"}}},
    {"StarRuleLeavesOrphanRuleUnused",
     {},
     "[formats]\ns = \"%c %m%n\"\n[rules]\n!.* \"orphan.log\"; s\n*.FATAL \"f.log\"; s\n",
     {{"aab", 40, "3"}, {"xx", 120, "4"}},
     {{"orphan.log", ""}, {"f.log", "xx 4\n"}}},
    {"LastOrphanRuleWins",
     {},
     "[formats]\ns = \"%c %m%n\"\n[rules]\n!.* \"o1.log\"; s\n!.* \"o2.log\"; s\nzz.* \"zz.log\"; s\n",
     {{"yy", 40, "y"}, {"zz", 40, "z"}},
     {{"o1.log", ""}, {"o2.log", "yy y\n"}, {"zz.log", "zz z\n"}}},
    {"WidthAndPrecision",
     {},
     "[formats]\nf = \"[%-6V][%6V][%.3m][%8.3c][%-8c]%n\"\n[rules]\nabcdef.* \"out.log\"; f\n",
     {{"abcdef", 80, "hello"}},
     {{"out.log", "[WARN  ][  WARN][hel][     abc][abcdef  ]\n"}}},
    {"SourcePositionAndPercent",
     {},
     "[formats]\nloc = \"%F|%f|%L|%U|%c|100%%|%m%n\"\n[rules]\nnet.* \"out.log\"; loc\n",
     {{"net", 40, "x=5"}},
     {{"out.log", "src/io/net.c|net.c|77|send_all|net|100%|x=5\n"}}},
    {"UserLevelsAndUnknownNumbers",
     {},
     "[global]\ndefault format = \"%V %v %m%n\"\n[levels]\nTRACE = 30, LOG_DEBUG\n[rules]\nmy_cat.TRACE \"out.log\";\n",
     {{"my_cat", 30, "t"}, {"my_cat", 20, "d"}, {"my_cat", 40, "i"}, {"my_cat", 50, "u"}},
     {{"out.log", "TRACE trace t\nINFO info i\nUNKNOWN unknown u\n"}}},
    {"LenientInitSkipsBadFormatAndItsRules",
     {},
     "[global]\nstrict init = false\ndefault format = \"<%v> %m%n\"\n[formats]\nbad = \"%m%Q\"\n"
     "[rules]\n*.* \"out.log\"; bad\n*.* \"out.log\"\n",
     {{"any", 100, "boom"}},
     {{"out.log", "<error> boom\n"}}},
    {"NamedAndDefaultFormatOnOneOutput",
     {},
     "[global]\ndefault format = \"D %V %m%n\"\n[formats]\nsimple = \"%m%n\"\n[rules]\n"
     "my_cat.DEBUG \"out.log\"; simple\nmy_cat.INFO \"out.log\";\n",
     {{"my_cat", 40, "hello, zlog"}, {"my_cat", 20, "d"}},
     {{"out.log", "hello, zlog\nD INFO hello, zlog\nd\n"}}},
    {"ContinuationCommentsAndHashInQuotes",
     {},
     "# leading comment\n[formats]\n  s = \"%c#%m%n\"   # trailing comment\n[rules]\n"
     "aa.* \"a#\\\n    1.log\"; \\\n   s\n",
     {{"aa", 40, "x"}},
     {{"a#1.log", "aa#x\n"}}},
    {"EnvironmentInFormatAndDynamicPath",
     {{"APP_TAG", "svc"}, {"LOGDIR", "$D"}},
     "[formats]\ne = \"%E(APP_TAG)|%-5.2E(APP_TAG)|%%E(APP_TAG)|%c|%m%n\"\n[rules]\n*.* \"%E(LOGDIR)/%c.log\"; e\n",
     {{"db", 80, "up"}, {"web", 40, "on"}},
     {{"db.log", "svc|sv   |%E(APP_TAG)|db|up\n"}, {"web.log", "svc|sv   |%E(APP_TAG)|web|on\n"}}},
    {"SynchronousFileAndFsync",
     {},
     "[global]\nfsync period = 1\n[formats]\ns = \"%m%n\"\n[rules]\naa.* -\"sync.log\"; s\naa.* \"f.log\"; s\n",
     {{"aa", 40, "a"}, {"aa", 40, "b"}},
     {{"sync.log", "a\nb\n"}, {"f.log", "a\nb\n"}}},
    {"BufferMaxCutsRecords",
     {},
     "[global]\nbuffer max = 16\n[formats]\ns = \"%m%n\"\n[rules]\naa.* \"out.log\"; s\n",
     {{"aa", 40, "0123456789abcdefghij"}, {"aa", 40, "0123456789abcde"}, {"aa", 40, "0123456789abcdef"}},
     {{"out.log", "0123456789ab...\n0123456789abcde\n0123456789ab...\n"}}},
    {"NoRulesSectionLogsNothing",
     {},
     "[global]\nstrict init = true\n[formats]\ns = \"%m%n\"\n",
     {{"aa", 40, "x"}},
     {}},
    {"UnmappedValuesShowEmpty",
     {},
     "[formats]\ns = \"[%M(user)][%5M(user)][%-3M(trace_id)]%m%n\"\n[rules]\naa.* \"out.log\"; s\n",
     {{"aa", 40, "x"}},
     {{"out.log", "[][     ][   ]x\n"}}},
    {"PipeOutput",
     {},
     "[formats]\ns = \"%c %m%n\"\n[rules]\naa.* | cat >> '$D/pipe.log'; s\n",
     {{"aa", 40, "one"}, {"aa", 40, "two"}},
     {{"pipe.log", "aa one\naa two\n"}}},
};

// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

class ZlogOutputTable : public ZlogTest, public ::testing::WithParamInterface<OutputCase> {};

// Each case starts in a fresh directory, so files never carry records over from another case.
TEST_P(ZlogOutputTable, WritesExactBytes) {
  const OutputCase &c = GetParam();
  // Done before Init, so a configuration that names these variables finds them set.
  for (const auto &[name, value] : c.env) setenv(name.c_str(), ReplaceAll(value, "$D", dir_.path()).c_str(), 1);
  ASSERT_EQ(Init(c.conf), 0);
  for (const Call &call : c.calls) Log(call);
  zlog_fini();  // closes pipes, so their readers are done
  // A file missing from the directory and an empty expectation are both checked through Read, so
  // an empty expected content does not say whether the file exists.
  for (const auto &[file, content] : c.expected) EXPECT_EQ(Read(file), content) << file;
}

// The generated test names are the case names, so each name must be unique and made only of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Zlog, ZlogOutputTable, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase> &info) { return info.param.name; });

// Default format, time conversions, process and thread: checked by shape.
TEST_F(ZlogTest, DefaultFormatAndTimeConversions) {
  // The def.log rule names no format, so it uses the default. That gives date and time, upper-case
  // level, then process id, file and line in brackets.
  ASSERT_EQ(Init("[formats]\n"
                 "t = \"%d(%H:%M:%S).%ms|%us|%d(%F %T.%ms)|%D|%t|%T|%H|%p%n\"\n"
                 "[rules]\nmy_cat.INFO \"def.log\"\nmy_cat.INFO \"t.log\"; t\n"),
            0);
  zlog(zlog_get_category("my_cat"), "test.c", 6, "main", 4, 41, ZLOG_LEVEL_INFO, "hello, %s", "zlog");
  // Expected text is built at run time for the parts that change between runs (process id, host,
  // thread); fixed-width digits are checked by shape.
  const std::string pid = std::to_string(getpid());
  EXPECT_TRUE(MatchesShape(Read("def.log"), "####-##-## ##:##:## INFO [" + pid + ":test.c:41] hello, zlog\n"))
      << Read("def.log");
  // Zero-filled, and only size - 1 bytes are offered, so the name stays terminated even if
  // gethostname truncates it.
  char host[256] = {0};
  gethostname(host, sizeof(host) - 1);
  char thread_hex[32];
  // %t is expected as the thread id cast to unsigned and printed in hex. %T is the same id as an
  // unsigned long in decimal.
  snprintf(thread_hex, sizeof(thread_hex), "0x%x", static_cast<unsigned>(pthread_self()));
  const std::string t = Read("t.log");
  EXPECT_TRUE(MatchesShape(t, std::string("##:##:##.###|######|####-##-## ##:##:##.###|####-##-## ##:##:##|") +
                                  thread_hex + "|" + std::to_string(static_cast<unsigned long>(pthread_self())) +
                                  "|" + host + "|" + pid + "\n"))
      << t;
}

// The INFO record reaches stdout twice: first through simple, then through the default format of
// the INFO rule. The DEBUG record reaches it once, the ERROR record twice, and stderr takes only
// the ERROR record through simple. That gives the five-line order expected below.
TEST_F(ZlogTest, StandardOutputAndError) {
  ASSERT_EQ(Init("[formats]\nsimple = \"%m%n\"\n[rules]\nmy_cat.DEBUG >stdout; simple\nmy_cat.INFO >stdout;\n"
                 "my_cat.ERROR >stderr; simple\n"),
            0);
  // Capture starts after Init, so only the records themselves are compared.
  FdCapture out(STDOUT_FILENO, dir_ / "stdout.txt");
  FdCapture err(STDERR_FILENO, dir_ / "stderr.txt");
  zlog(zlog_get_category("my_cat"), "test.c", 6, "main", 4, 41, ZLOG_LEVEL_INFO, "hello, zlog");
  zlog(zlog_get_category("my_cat"), "test.c", 6, "main", 4, 42, ZLOG_LEVEL_DEBUG, "d");
  zlog(zlog_get_category("my_cat"), "test.c", 6, "main", 4, 43, ZLOG_LEVEL_ERROR, "e");
  // The captures are stopped in the opposite order to the one they were started in.
  const std::string err_text = err.Stop();
  const std::string out_text = out.Stop();
  const std::string pid = std::to_string(getpid());
  EXPECT_TRUE(MatchesShape(out_text, "hello, zlog\n####-##-## ##:##:## INFO [" + pid +
                                         ":test.c:41] hello, zlog\nd\ne\n####-##-## ##:##:## ERROR [" + pid +
                                         ":test.c:43] e\n"))
      << out_text;
  EXPECT_EQ(err_text, "e\n");
}

// A null path gives a configuration under which a DEBUG record reaches stdout in the default
// format, with no file read.
TEST_F(ZlogTest, BuiltInConfigurationWritesEverythingToStdout) {
  FdCapture out(STDOUT_FILENO, dir_ / "stdout.txt");
  ASSERT_EQ(zlog_init(nullptr), 0);
  zlog(zlog_get_category("any"), "x.c", 3, "f", 1, 9, ZLOG_LEVEL_DEBUG, "all");
  EXPECT_TRUE(MatchesShape(out.Stop(), "####-##-## ##:##:## DEBUG [" + std::to_string(getpid()) + ":x.c:9] all\n"));
}

// An empty path makes zlog_init take the file named by ZLOG_CONF_PATH.
TEST_F(ZlogTest, ConfigurationFromEnvironmentWhenNoPathGiven) {
  WriteFile(dir_ / "env.conf", "[formats]\ns = \"%m%n\"\n[rules]\n*.* \"env.log\"; s\n");
  setenv("ZLOG_CONF_PATH", (dir_ / "env.conf").c_str(), 1);
  ASSERT_EQ(zlog_init(""), 0);
  Log({"a", 40, "from env"});
  EXPECT_EQ(Read("env.log"), "from env\n");
}

// Buffer sizes: K/M/G are powers of ten, KB/MB/GB powers of two.
TEST_F(ZlogTest, ByteSizeSuffixes) {
  // An expected size of 0 marks a limit larger than the 3000-byte message, so nothing is cut.
  // Every other limit is below 3000, so the whole line is cut to exactly that size. For example,
  // "1kb" gives 1024 bytes ending in "...\n".
  const struct {
    const char *value;
    size_t expected;
  } kSizes[] = {{"1000", 1000}, {"1k", 1000}, {"1K", 1000}, {"1kb", 1024}, {"1KB", 1024}, {"2MB", 0}};
  const std::string message(3000, 'x');
  for (const auto &size : kSizes) {
    SCOPED_TRACE(size.value);
    // A rule with nothing after its semicolon uses the default format.
    ASSERT_EQ(Init(std::string("[global]\nbuffer max = ") + size.value + "\n[rules]\n*.* \"out.log\"; \n"), 0);
    Log({"a", 40, message.c_str()});
    // Closing finishes the file before it is read. It also lets the next pass's Init succeed,
    // since a second Init on an open library fails.
    zlog_fini();
    // The default format adds a prefix; an unlimited cut (2MB) keeps the whole message.
    const std::string text = Read("out.log");
    if (size.expected == 0) {
      EXPECT_NE(text.find(message + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(text.size(), size.expected);
      EXPECT_EQ(text.substr(text.size() - 4), "...\n");
    }
    // Removed so the next size's check sees only its own record.
    unlink((dir_ / "out.log").c_str());
  }
}

// The stat comes straight after Init with no record logged, so the file must already exist after
// the opening. The umask only needs to hold during Init.
TEST_F(ZlogTest, FilePermsSetTheModeOfCreatedFiles) {
  mode_t old = umask(022);
  ASSERT_EQ(Init("[global]\nfile perms = 640\n[rules]\n*.* \"perm.log\"\n"), 0);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "perm.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

struct FailureCase {
  const char *name;
  const char *conf;
};

// Each configuration must make zlog_init return -1. Some cases set strict init = false and still
// fail, such as a user-defined output, %g, or an unknown format name. This shows these refusals do
// not depend on strictness.
const FailureCase kFailureCases[] = {
    {"UnknownFormatName", "[rules]\n*.* >stdout; nosuch\n"},
    {"MissingDirectory", "[rules]\n*.* \"/nonexistent-dir/x.log\"\n"},
    {"SectionsOutOfOrder", "[rules]\n[formats]\n"},
    {"SectionRepeated", "[formats]\n[formats]\n"},
    {"UnknownSection", "[output]\n"},
    {"LineBeforeAnySection", "*.* >stdout\n[rules]\n"},
    {"UnknownConversion", "[formats]\nf = \"%Y\"\n"},
    {"UnclosedTimeFormat", "[formats]\nf = \"%d(%F %m\"\n"},
    {"UnclosedVariable", "[formats]\nf = \"%E(HOME %m\"\n"},
    {"FormatNameWithDash", "[formats]\nmy-f = \"%m\"\n"},
    {"FormatWithoutQuotes", "[formats]\nf = %m%n\n"},
    {"SelectorWithoutLevel", "[rules]\naa >stdout\n"},
    {"UnknownLevelName", "[rules]\naa.LOUD >stdout\n"},
    {"BadCategoryCharacter", "[rules]\na-b.* >stdout\n"},
    {"UnknownOutputKind", "[rules]\naa.* stdout\n"},
    {"DashWithoutQuote", "[rules]\naa.* -x.log\n"},
    {"PathWithoutClosingQuote", "[rules]\naa.* \"x.log\n"},
    {"StdoutWithOptions", "[rules]\naa.* >stdout, 10MB\n"},
    {"SyslogWithoutFacility", "[rules]\naa.* >syslog\n"},
    {"SyslogUnknownFacility", "[rules]\naa.* >syslog, LOG_MAIL\n"},
    {"ArchiveWithoutNumber", "[rules]\naa.* \"r.log\", 1KB ~ \"r.log.old\"\n"},
    {"RotationGarbage", "[rules]\naa.* \"r.log\", 1KB + 2\n"},
    {"TextAfterFormatName", "[formats]\ns = \"%m\"\n[rules]\naa.* >stdout; s extra\n"},
    {"GlobalLineWithoutValue", "[global]\nstrict init\n"},
    {"UnknownGlobalKey", "[global]\ncolour = blue\n"},
    {"BadFilePerms", "[global]\nfile perms = 9\n"},
    {"LevelNumberOutOfRange", "[levels]\nLOUD = 300\n"},
    {"LevelUnknownSyslogLevel", "[levels]\nLOUD = 70, LOG_LOUD\n"},
    {"UserDefinedOutput", "[global]\nstrict init = false\n[rules]\naa.* $myout\n"},
    {"MappedValueWithoutKey", "[formats]\nf = \"%M %m\"\n"},
    {"MappedValueUnclosed", "[formats]\nf = \"%M(key %m\"\n"},
    {"UtcTimeConversion", "[global]\nstrict init = false\n[formats]\nf = \"%g(%T)\"\n"},
    {"BadReloadPeriod", "[global]\nreload conf period = often\n"},
};

// Makes gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class ZlogFailureTable : public ZlogTest, public ::testing::WithParamInterface<FailureCase> {};

// A refused configuration: -1, the library stays closed, an ERROR line in the diagnostics
// file, and nothing on standard output or error.
TEST_P(ZlogFailureTable, InitFails) {
  // Sends the library's diagnostics to a file, so the reason for the refusal can be checked
  // without anything going to standard error.
  setenv("ZLOG_PROFILE_ERROR", (dir_ / "errors.txt").c_str(), 1);
  FdCapture out(STDOUT_FILENO, dir_ / "stdout.txt");
  FdCapture err(STDERR_FILENO, dir_ / "stderr.txt");
  const int rc = Init(GetParam().conf);
  EXPECT_EQ(err.Stop(), "");
  EXPECT_EQ(out.Stop(), "");
  EXPECT_EQ(rc, -1);
  // A null handle shows that the library stayed closed after the refusal.
  EXPECT_EQ(zlog_get_category("aa"), nullptr);
  EXPECT_NE(Read("errors.txt").find("ERROR"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Zlog, ZlogFailureTable, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// zlog.conf files often set a reload period. The configuration is read once, so the setting is
// accepted with a warning and changes nothing: a record count past the period rereads nothing.
TEST_F(ZlogTest, ReloadPeriodIsAcceptedAndIgnored) {
  setenv("ZLOG_PROFILE_ERROR", (dir_ / "errors.txt").c_str(), 1);
  // A period of 0 is accepted with no warning at all, as the empty errors file shows.
  ASSERT_EQ(Init("[global]\nreload conf period = 0\n[rules]\n*.* \"zero.log\"\n"), 0);
  zlog_fini();
  EXPECT_EQ(Read("errors.txt"), "");

  // A period of 2 is set and then passed by four records.
  ASSERT_EQ(Init("[global]\nreload conf period = 2\n[formats]\ns = \"first %m%n\"\n[rules]\n*.* \"out.log\"; s\n"),
            0);
  // The file is rewritten at the same path after opening. If it were reread, "second" lines would
  // appear.
  WriteFile(conf_path_, "[formats]\ns = \"second %m%n\"\n[rules]\n*.* \"out.log\"; s\n");
  for (const char *m : {"a", "b", "c", "d"}) Log({"aa", 40, m});
  EXPECT_EQ(Read("out.log"), "first a\nfirst b\nfirst c\nfirst d\n");
  const std::string errors = Read("errors.txt");
  EXPECT_TRUE(MatchesShape(errors, "##-## ##:##:## WARN  (" + std::to_string(getpid()) +
                                       ":zlog_conf.cpp:#*) line 2: reload conf period = 2 is accepted and ignored*\n"))
      << errors;
}

// Every failed opening here leaves the library closed, so the next zlog_init in the test may still
// succeed.
TEST_F(ZlogTest, OtherFailedOpenings) {
  EXPECT_EQ(zlog_init((dir_ / "absent.conf").c_str()), -1);
  EXPECT_EQ(zlog_init(dir_.path().c_str()), -1);  // a directory
  EXPECT_EQ(zlog_init("[rules]\n*.* >stdout"), -1);  // configuration text is not supported
  // A comment line of over 5000 characters is enough to have the file refused.
  WriteFile(dir_ / "long.conf", "[rules]\n#" + std::string(5000, 'x') + "\n");
  EXPECT_EQ(zlog_init((dir_ / "long.conf").c_str()), -1);
  EXPECT_EQ(zlog_get_category("aa"), nullptr);

  // The lenient configuration of the table becomes strict through ZLOG_STRICT_INIT.
  const char *lenient = "[global]\nstrict init = false\n[formats]\nbad = \"%m%Q\"\n[rules]\n*.* >stdout; bad\n";
  // Forces strict reading even though the file sets strict init = false. Unset next, so the same
  // text opens.
  setenv("ZLOG_STRICT_INIT", "1", 1);
  EXPECT_EQ(Init(lenient), -1);
  unsetenv("ZLOG_STRICT_INIT");
  // With the variable unset, the lenient file opens.
  EXPECT_EQ(Init(lenient), 0);
}

// The first configuration stays in force after the refused second Init: the record reads "first
// x".
TEST_F(ZlogTest, SecondInitFailsAndChangesNothing) {
  ASSERT_EQ(Init("[formats]\ns = \"first %m%n\"\n[rules]\n*.* \"out.log\"; s\n"), 0);
  WriteFile(dir_ / "other.conf", "[formats]\ns = \"second %m%n\"\n[rules]\n*.* \"out.log\"; s\n");
  EXPECT_EQ(zlog_init((dir_ / "other.conf").c_str()), -1);
  Log({"aa", 40, "x"});
  EXPECT_EQ(Read("out.log"), "first x\n");
  zlog_fini();
  zlog_fini();  // closing twice is harmless
  // After closing, the other file opens. Its rule appends to the existing out.log rather than
  // replacing it, giving both lines.
  EXPECT_EQ(zlog_init((dir_ / "other.conf").c_str()), 0);
  Log({"aa", 40, "y"});
  EXPECT_EQ(Read("out.log"), "first x\nsecond y\n");
}

// Names are limited by length, not by character: 1024 characters are accepted and 1025 refused.
// The same name gives the same handle.
TEST_F(ZlogTest, CategoryHandles) {
  EXPECT_EQ(zlog_get_category("aa"), nullptr);  // not open
  ASSERT_EQ(Init("[formats]\ns = \"%m%n\"\n[rules]\n*.* \"out.log\"; s\n"), 0);
  zlog_category_t *aa = zlog_get_category("aa");
  ASSERT_NE(aa, nullptr);
  EXPECT_EQ(zlog_get_category("aa"), aa);
  EXPECT_NE(zlog_get_category("a.b-c d"), nullptr);  // any name; reachable by "*" rules
  EXPECT_EQ(zlog_get_category(nullptr), nullptr);
  EXPECT_NE(zlog_get_category(std::string(1024, 'n').c_str()), nullptr);
  EXPECT_EQ(zlog_get_category(std::string(1025, 'n').c_str()), nullptr);

  // Calls that must be ignored rather than crash: no category, levels outside the table,
  // and a handle from before the library was closed and opened again.
  zlog(nullptr, "f", 1, "g", 1, 1, ZLOG_LEVEL_ERROR, "x");
  // Levels -1 and 256 lie outside the table of levels 0 to 255 and are ignored.
  zlog(aa, "f", 1, "g", 1, 1, -1, "x");
  zlog(aa, "f", 1, "g", 1, 1, 256, "x");
  hzlog(nullptr, "f", 1, "g", 1, 1, ZLOG_LEVEL_ERROR, "x", 1);
  zlog_fini();
  ASSERT_EQ(Init("[formats]\ns = \"%m%n\"\n[rules]\n*.* \"out.log\"; s\n"), 0);
  // A handle from before zlog_fini writes nothing once the library is reopened, even though its
  // category matches "*.*".
  zlog(aa, "f", 1, "g", 1, 1, ZLOG_LEVEL_ERROR, "stale");
  EXPECT_EQ(Read("out.log"), "");
}

// After its ten-digit row number, every row is 69 characters long: three spaces, 16 hex columns of
// three characters less the last space (47), three spaces and 16 text columns.
TEST_F(ZlogTest, HexDumpLayout) {
  ASSERT_EQ(Init("[formats]\nh = \"%m%n\"\n[rules]\nbin.* \"out.log\"; h\n"), 0);
  zlog_category_t *bin = zlog_get_category("bin");
  // Eighteen bytes fill row 1 and put two bytes on row 2. The 14 missing hex columns there are 42
  // spaces, plus the three-space gap, giving 45. Byte 0x01 shows as "." in the text column.
  hzlog_debug(bin, "ABCDEFGHIJKLMNOPQ\x01", 18);
  hzlog_debug(bin, "", 0);
  // A null buffer prints "buf=(null)" with no header or rows.
  hzlog_debug(bin, nullptr, 4);
  const std::string header =
      "             0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F    0123456789ABCDEF";
  const std::string expected =
      "\n" + header + "\n" + "0000000001   41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABCDEFGHIJKLMNOP\n" +
      "0000000002   51 01" + std::string(45, ' ') + "Q." + std::string(14, ' ') + "\n" +  // 18 bytes
      "\n" + header + "\n" + "0000000001" + std::string(69, ' ') + "\n" +                  // no bytes
      "buf=(null)\n";
  EXPECT_EQ(Read("out.log"), expected);
}

TEST_F(ZlogTest, HexDumpIsCutAtBufferMax) {
  ASSERT_EQ(Init("[global]\nbuffer max = 1KB\n[formats]\nh = \"%m%n\"\n[rules]\nbin.* \"out.log\"; h\n"), 0);
  // 64 KiB of 'A' makes a dump far larger than the 1 KB limit.
  std::vector<unsigned char> data(size_t{64} * 1024, 0x41);
  hzlog_info(zlog_get_category("bin"), data.data(), data.size());
  const std::string text = Read("out.log");
  // The whole record, newline included, is 1024 bytes, ending in "..." and the newline.
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(text.substr(1020), "...\n");
}

// present lists files that must hold records; absent lists files that must not exist.
struct RotationCase {
  const char *name;
  const char *output;
  std::vector<const char *> present;
  std::vector<const char *> absent;
};

// 90 records of 49 bytes into files of at most 1 KiB: 20 records a file, four rotations.
const RotationCase kRotationCases[] = {
    {"RollingNumbers", "\"r.log\", 1KB * 2", {"r.log", "r.log.0", "r.log.1"}, {"r.log.2"}},
    {"RollingArchivePattern", "\"r.log\", 1KB * 2 ~ \"r.#r.log\"", {"r.log", "r.0.log", "r.1.log"}, {"r.2.log"}},
    {"SequenceWithWidth", "\"r.log\", 1KB * 3 ~ \"arch/r-#2s.log\"",
     {"r.log", "arch/r-01.log", "arch/r-02.log", "arch/r-03.log"}, {"arch/r-00.log", "arch/r-04.log"}},
    {"KeepAll", "\"r.log\", 1KB", {"r.log", "r.log.0", "r.log.1", "r.log.2", "r.log.3"}, {"r.log.4"}},
    {"DynamicPath", "\"%c.log\", 1KB * 1", {"r.log", "r.log.0"}, {"r.log.1"}},
};

void PrintTo(const RotationCase &c, std::ostream *os) { *os << c.name; }

class ZlogRotationTable : public ZlogTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(ZlogRotationTable, RotatesBySize) {
  const RotationCase &c = GetParam();
  // Made for the case that archives into arch/; it is created for every case.
  ASSERT_EQ(mkdir((dir_ / "arch").c_str(), 0700), 0);
  ASSERT_EQ(Init(std::string("[formats]\ns = \"%m%n\"\n[rules]\nr.* ") + c.output + "; s\n"), 0);
  char message[64];
  for (int i = 0; i < 90; ++i) {
    // Three digits of i, a dash and 44 zeros. Byte 0 of each record tells where it came from.
    snprintf(message, sizeof(message), "%03d-%044d", i, 0);  // 48 characters and '\n'
    Log({"r", 40, message});
  }
  for (const char *name : c.present) {
    SCOPED_TRACE(name);
    const std::string text = Read(name);
    EXPECT_FALSE(text.empty());
    // A file may exceed 1 KiB by at most about one record.
    EXPECT_LE(text.size(), 1024u + 50u);
    // Only whole 49-byte records are allowed in a file: a multiple of 49 means none was split
    // across a rotation.
    EXPECT_EQ(text.size() % 49, 0u);
  }
  for (const char *name : c.absent) EXPECT_FALSE(Exists(dir_ / name)) << name;
  // The live file holds the newest records, the last one last.
  const std::string live = Read("r.log");
  // The last record in the live file is number 89, written last.
  EXPECT_EQ(live.substr(live.size() - 49, 3), "089");
}

// The rotation that follows record 20 leaves a new, empty live file at once, made with the
// configured permissions, when the rule's path is fixed; a path with conversions gets its new
// file with the next record (as zlog does both).
TEST_P(ZlogRotationTable, StartsTheNewLiveFileAtOnceForAFixedPath) {
  ASSERT_EQ(mkdir((dir_ / "arch").c_str(), 0700), 0);
  const mode_t old = umask(022);
  // file perms = 640 is set so the mode of the new live file can be checked.
  const int rc = Init(std::string("[global]\nfile perms = 640\n[formats]\ns = \"%m%n\"\n[rules]\nr.* ") +
                      GetParam().output + "; s\n");
  // Nothing is logged if Init failed; the assert after the loop then reports rc.
  for (int i = 0; i < 20 && rc == 0; ++i) Log({"r", 40, std::string(48, 'x').c_str()});
  ASSERT_EQ(rc, 0);
  const bool dynamic_path = std::string(GetParam().output).find('%') != std::string::npos;
  // A path containing % counts as dynamic. For it, r.log is absent until the 21st record, and then
  // holds exactly that record's 49 bytes.
  if (dynamic_path) {
    EXPECT_FALSE(Exists(dir_ / "r.log"));
    Log({"r", 40, std::string(48, 'y').c_str()});
  }
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "r.log").c_str(), &st), 0);
  // 20 records of 49 bytes are 980 bytes, and a fixed path's new live file is still empty at this
  // point.
  EXPECT_EQ(st.st_size, dynamic_path ? 49 : 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Zlog, ZlogRotationTable, ::testing::ValuesIn(kRotationCases),
                         [](const ::testing::TestParamInfo<RotationCase> &info) { return info.param.name; });

TEST_F(ZlogTest, RotationKeepsEveryRecordInOrder) {
  ASSERT_EQ(Init("[formats]\ns = \"%m%n\"\n[rules]\nr.* \"r.log\", 1KB; s\n"), 0);
  // 1000 + i keeps four digits for every i below 90, so each record is 48 characters plus its
  // newline.
  for (int i = 0; i < 90; ++i) Log({"r", 40, (std::to_string(1000 + i) + std::string(44, '.')).c_str()});
  std::string all;
  // Read from the oldest archive to the live file, the files together must give the 90 records in
  // their logged order.
  for (const char *name : {"r.log.3", "r.log.2", "r.log.1", "r.log.0", "r.log"}) all += Read(name);
  std::string expected;
  for (int i = 0; i < 90; ++i) expected += std::to_string(1000 + i) + std::string(44, '.') + "\n";
  EXPECT_EQ(all, expected);
}

// A configuration that rotates creates its lock file at start-up, readable and writable by all
// that the umask allows, so that other users' processes sharing the directory can lock it.
TEST_F(ZlogTest, RotateLockFileCreatedAtInitWithOpenMode) {
  const struct {
    mode_t mask;
    mode_t expected;
  } kMasks[] = {{0, 0666}, {022, 0644}, {027, 0640}, {077, 0600}};
  for (const auto &m : kMasks) {
    SCOPED_TRACE(m.mask);
    const mode_t old = umask(m.mask);
    const int rc = Init("[global]\nrotate lock file = $D/rot.lock\n[rules]\nr.* \"r.log\", 1KB\n");
    umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "rot.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, m.expected);
    zlog_fini();
    // Removed so the next mask creates a new file; a file that already exists would keep its old
    // mode.
    ASSERT_EQ(unlink((dir_ / "rot.lock").c_str()), 0);
  }

  // Without a rotating output no lock is ever taken, and none is made.
  ASSERT_EQ(Init("[global]\nrotate lock file = $D/rot.lock\n[rules]\nr.* \"r.log\"\n"), 0);
  // This rule has no size limit, so no lock file is created.
  EXPECT_FALSE(Exists(dir_ / "rot.lock"));
  zlog_fini();

  // A lock file that cannot be made is reported, not fatal: records are written, rotations
  // skipped.
  setenv("ZLOG_PROFILE_ERROR", (dir_ / "errors.txt").c_str(), 1);
  // The lock file's directory does not exist, yet Init returns 0 and reports a warning instead.
  ASSERT_EQ(Init("[global]\nrotate lock file = $D/absent/rot.lock\n[formats]\ns = \"%m%n\"\n"
                 "[rules]\nr.* \"s.log\", 100; s\n"),
            0);
  EXPECT_NE(Read("errors.txt").find("WARN "), std::string::npos);
  for (int i = 0; i < 5; ++i) Log({"r", 40, std::string(48, 'x').c_str()});
  // Five records are 245 bytes, past the 100-byte limit, yet they all stay in s.log and s.log.0 is
  // never made.
  EXPECT_EQ(Read("s.log").size(), 5u * 49u);
  EXPECT_FALSE(Exists(dir_ / "s.log.0"));
}

// Only the opening: a record would go to the machine's system log.
TEST_F(ZlogTest, SyslogOutputOpens) { EXPECT_EQ(Init("[rules]\naa.* >syslog, log_local0\n"), 0); }

// Both diagnostics files are named before Init, so every message from opening and closing reaches
// them.
TEST_F(ZlogTest, DiagnosticsFiles) {
  setenv("ZLOG_PROFILE_DEBUG", (dir_ / "debug.txt").c_str(), 1);
  setenv("ZLOG_PROFILE_ERROR", (dir_ / "errors.txt").c_str(), 1);
  ASSERT_EQ(Init("[rules]\n*.* \"out.log\"\n"), 0);
  zlog_fini();
  const std::string debug = Read("debug.txt");
  EXPECT_TRUE(MatchesShape(debug, "##-## ##:##:## DEBUG (" + std::to_string(getpid()) + ":zlog*.cpp:#*) *\n"))
      << debug;
  // A normal opening and closing writes nothing to the errors file.
  EXPECT_EQ(Read("errors.txt"), "");
  zlog_fini();  // closing while closed is reported
  EXPECT_NE(Read("errors.txt").find("WARN "), std::string::npos);
}

// Records from several threads, through a fixed and a per-record path, never mix.
TEST_F(ZlogTest, ConcurrentWritersKeepLinesWhole) {
  // Each record matches both rules, one to the shared all.log and one to the file of its own
  // category. So the three files together hold 2 × 8 × 300 = 4800 lines.
  ASSERT_EQ(Init("[formats]\ns = \"%c:%m%n\"\n[rules]\nt_.* \"all.log\"; s\nt_.* \"%c.log\"; s\n"), 0);
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Even threads log to t_0 and odd ones to t_1, so two threads share each category file.
      zlog_category_t *category = zlog_get_category(("t_" + std::to_string(t % 2)).c_str());
      // Each thread has its own filler length and letter. Thread 7, for example, writes 1200 'h'.
      // A line mixed from two records therefore fails the filler check.
      const std::string filler(500 + t * 100, static_cast<char>('a' + t));
      for (int i = 0; i < kRecords; ++i)
        zlog(category, "f", 1, "g", 1, 1, ZLOG_LEVEL_INFO, "%d-%d-%s", t, i, filler.c_str());
    });
  }
  for (auto &thread : threads) thread.join();

  size_t count = 0;
  std::string text = Read("all.log") + Read("t_0.log") + Read("t_1.log");
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    // "t_<t % 2>:<t>-<i>-<filler of thread t>"
    const std::string one = text.substr(start, nl - start);
    ASSERT_GE(one.size(), 8u) << one;
    // "t_0:" fills indexes 0 to 3, so index 4 is the thread number. That number is one digit
    // because kThreads is at most 10.
    const int t = one[4] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << one.substr(0, 80);
    EXPECT_EQ(one.substr(0, 6), "t_" + std::to_string(t % 2) + ":" + std::to_string(t) + "-") << one.substr(0, 80);
    // The record number lies between index 6 and the next dash.
    const size_t dash = one.find('-', 6);
    ASSERT_NE(dash, std::string::npos) << one.substr(0, 80);
    EXPECT_TRUE(MatchesShape(one.substr(6, dash - 6), "#*")) << one.substr(0, 80);
    EXPECT_EQ(one.substr(dash + 1), std::string(500 + t * 100, static_cast<char>('a' + t)));
    ++count;
  }
  // Text that does not end in a newline would leave start short of the end.
  EXPECT_EQ(start, text.size());
  EXPECT_EQ(count, 2u * kThreads * kRecords);
}

}  // namespace
