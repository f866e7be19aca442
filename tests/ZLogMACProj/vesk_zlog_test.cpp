// Tests of the logging facade, driving real configuration files in a temporary directory
// and reading back the files the records went to.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vesk_zlog.h"
#include "zlog_test_support.h"

namespace {

using zlog_test::Exists;
using zlog_test::ReadFile;
using zlog_test::TempDir;
using zlog_test::WriteFile;

// Named so that SetUp and TearDown can unset it around every test; only the choice tests set it,
// so no other test can pick up a configuration from the environment.
constexpr char kVariable[] = "ZLOG_CONF_PATH";

// Records as "LEVEL|file|function|line|message".
std::string PositionConfig(const std::string &log, const std::string &rule_level = "*") {
  // Fields are joined by '|' so that a whole record can be compared as one string; rule_level
  // defaults to "*", which lets every level through.
  return "[formats]\nline = \"%V|%F|%U|%L|%m%n\"\n[rules]\nvesk_category." + rule_level + " \"" + log +
         "\"; line\n";
}
// Logs the message and a newline only; a relative log name lands in the temporary directory,
// because SetUp has made it the current directory.
std::string MessageConfig(const std::string &log) {
  return "[formats]\nline = \"%m%n\"\n[rules]\nvesk_category.* \"" + log + "\"; line\n";
}

class VeskZlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path would mean TempDir failed, and every relative path below would then point
    // outside any test directory.
    ASSERT_FALSE(dir_.path().empty());
    // Closes anything an earlier test left open, so that each test starts from the closed state.
    vesk_zlog_fini();
    unsetenv(kVariable);
    // A fixed umask makes the modes of created files and directories predictable; the old one is
    // kept for TearDown.
    old_umask_ = umask(022);
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    // From here on, relative configuration and log names resolve inside dir_.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: logging closed, the variable unset, the umask and the working
    // directory restored.
    vesk_zlog_fini();
    unsetenv(kVariable);
    umask(old_umask_);
    EXPECT_EQ(chdir(cwd_), 0);
  }

  // Conf writes a configuration file in the temporary directory and returns its path.
  std::string Conf(const std::string &name, const std::string &text, mode_t mode = 0600) {
    // The default mode 0600 leaves the file writable by its owner only, which the facade requires
    // before it reads a configuration.
    std::string path = dir_ / name;
    WriteFile(path, text, mode);
    return path;
  }
  std::string Read(const std::string &name) const { return ReadFile(dir_ / name); }

  TempDir dir_;
  char cwd_[PATH_MAX];
  mode_t old_umask_ = 0;
};

// The open check comes before any other: level 9 is out of range, yet TRACE answers
// VESK_ZLOG_ERR_NOT_OPEN, and TRACE_BINARY answers 0 even for null data and a negative length.
TEST_F(VeskZlogTest, WhileClosedNothingIsLookedAt) {
  EXPECT_EQ(g_ptr_zlogCategory, nullptr);
  EXPECT_EQ(TRACE(9, "%s", "x"), VESK_ZLOG_ERR_NOT_OPEN);
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "x"), VESK_ZLOG_ERR_NOT_OPEN);
  EXPECT_EQ(TRACE_BINARY(9, nullptr, -5), 0);
  EXPECT_EQ(TRACE_BINARY(TRACE_LEVEL_INFO, "x", 1), 0);
}

// Each facade level: its library level, and the facade's own position with the fixed line.
TEST_F(VeskZlogTest, LevelsAndTheirPositions) {
  const struct {
    int level;
    const char *name;
    int trace_line;
    int binary_line;
  } kLevels[] = {{TRACE_LEVEL_ERROR, "ERROR", 295, 352},
                 {TRACE_LEVEL_WARN, "WARN", 298, 355},
                 {TRACE_LEVEL_INFO, "INFO", 301, 358},
                 {TRACE_LEVEL_NOTICE, "NOTICE", 304, 361}};
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", PositionConfig("trace.log")).c_str()), 0);
  ASSERT_NE(g_ptr_zlogCategory, nullptr);
  const std::string file = VESK_FACADE_SOURCE;
  const std::string dump_header =
      "             0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F    0123456789ABCDEF";
  // Each row's trace_line and binary_line are the source positions the facade reports for its own
  // TRACE and TRACE_BINARY calls, so %F, %U and %L describe the facade rather than this test.
  for (const auto &row : kLevels) {
    SCOPED_TRACE(row.name);
    // Emptied for each row, so the file holds only this row's two records.
    ASSERT_EQ(truncate((dir_ / "trace.log").c_str(), 0), 0);
    EXPECT_EQ(TRACE(row.level, "t%d", row.level), 0);
    EXPECT_EQ(TRACE_BINARY(row.level, "AB", 2), 0);
    // The dump of "AB" fills 2 of 16 columns; the 14 absent bytes take three characters each ("xx
    // "), which makes the 42 spaces, and the text column pads "AB" with 14 more. The binary
    // record's own message is empty, hence "|" and the newline before the header.
    const std::string expected = std::string(row.name) + "|" + file + "|TRACE|" + std::to_string(row.trace_line) +
                                 "|t" + std::to_string(row.level) + "\n" + row.name + "|" + file +
                                 "|TRACE_BINARY|" + std::to_string(row.binary_line) + "|\n" + dump_header +
                                 "\n0000000001   41 42 " + std::string(42, ' ') + "  AB" + std::string(14, ' ') +
                                 "\n";
    EXPECT_EQ(Read("trace.log"), expected);
  }
}

TEST_F(VeskZlogTest, LevelsOutsideOneToFourAreRejected) {
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", MessageConfig("trace.log")).c_str()), 0);
  // Zero, five and both extremes of int are all refused, and nothing reaches the file.
  for (int level : {0, 5, -1, INT_MAX, INT_MIN}) {
    EXPECT_EQ(TRACE(level, "level %d", level), VESK_ZLOG_ERR_LEVEL) << level;
    EXPECT_EQ(TRACE_BINARY(level, "x", 1), VESK_ZLOG_ERR_LEVEL) << level;
  }
  // A negative length is refused with the same code as a bad level, even at a valid level.
  EXPECT_EQ(TRACE_BINARY(TRACE_LEVEL_INFO, "x", -1), VESK_ZLOG_ERR_LEVEL);
  EXPECT_EQ(Read("trace.log"), "");
}

// NOTICE (60) ranks above INFO (40): a NOTICE rule keeps level 4 and drops level 3.
TEST_F(VeskZlogTest, NoticeRuleKeepsLevelFourOnly) {
  const std::string conf = "[formats]\nline = \"%m%n\"\n[rules]\nvesk_category.NOTICE \"trace.log\"; line\n";
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", conf).c_str()), 0);
  for (int level = 1; level <= 4; ++level) EXPECT_EQ(TRACE(level, "level %d", level), 0);
  // ERROR (1) and WARN (2) rank above NOTICE as well, so only INFO is missing.
  EXPECT_EQ(Read("trace.log"), "level 1\nlevel 2\nlevel 4\n");
}

// The buffer starts at 4096 bytes and doubles until the text fits; this build stops growing
// at 64 KiB, so 65535 characters are the most a record can hold.
TEST_F(VeskZlogTest, TextBufferGrowsToTheWholeMessage) {
  const struct {
    size_t length;
    int result;
  } kLengths[] = {{0, 0},     {4095, 0},  {4096, 0}, {8191, 0}, {8192, 0},
                  {VESK_FACADE_MAX_TEXT, 0}, {VESK_FACADE_MAX_TEXT + 1, VESK_ZLOG_ERR_NO_MEMORY}};
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", MessageConfig("trace.log")).c_str()), 0);
  // The lengths sit one below and at each doubling size (4096, 8192), then at the limit and one
  // past it, where TRACE answers VESK_ZLOG_ERR_NO_MEMORY and writes nothing.
  for (const auto &row : kLengths) {
    SCOPED_TRACE(row.length);
    ASSERT_EQ(truncate((dir_ / "trace.log").c_str(), 0), 0);
    // A "%%" in the middle checks that the text was formatted once: it becomes one '%'.
    std::string expected(row.length, 'm');
    int result;
    if (row.length > 2) {
      // For 4096 characters: mid is 2048, left is 2048 'm', right is 4096 - 2048 - 1 = 2047, and
      // the '%' makes up the last character.
      const size_t mid = row.length / 2;
      expected[mid] = '%';
      const std::string left(mid, 'm'), right(row.length - mid - 1, 'm');
      result = TRACE(TRACE_LEVEL_INFO, "%s%%%s", left.c_str(), right.c_str());
    } else {
      // Only length 0 reaches this branch; the text is passed as an argument, so it is not
      // formatted.
      result = TRACE(TRACE_LEVEL_INFO, "%s", expected.c_str());
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(Read("trace.log"), row.result == 0 ? expected + "\n" : "");
  }
}

TEST_F(VeskZlogTest, TextIsWrittenUnchanged) {
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", MessageConfig("trace.log")).c_str()), 0);
  // "%d%n%s" arrives as a %s argument and is written as text: the record is formatted once, so
  // only the "%%" in the format string turns into '%'.
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "100%% done %s|%%d", "%d%n%s"), 0);
  EXPECT_EQ(Read("trace.log"), "100% done %d%n%s|%d\n");
}

TEST_F(VeskZlogTest, FormattingErrorWritesNothing) {
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", MessageConfig("trace.log")).c_str()), 0);
  char probe[8];
  // The probe tells whether snprintf fails on this wide character in the current locale; when it
  // succeeds, nothing can make TRACE's formatting fail this way, so the test is skipped.
  if (snprintf(probe, sizeof(probe), "%ls", L"\x20AC") >= 0) GTEST_SKIP() << "locale encodes every wide character";
  // A formatting failure is reported as VESK_ZLOG_ERR_NO_MEMORY, and no partial record is written.
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "%ls", L"\x20AC"), VESK_ZLOG_ERR_NO_MEMORY);
  EXPECT_EQ(Read("trace.log"), "");
}

TEST_F(VeskZlogTest, OpeningTwiceAndAfterClosing) {
  const std::string path = Conf("a.conf", MessageConfig("first.log"));
  ASSERT_EQ(vesk_zlog_init_with_config_name(path.c_str()), 0);
  zlog_category_t *open_category = g_ptr_zlogCategory;
  // The file now names second.log, so any re-reading of it would move the records there.
  Conf("a.conf", MessageConfig("second.log"));
  // Already open: nothing is read, not even a path that does not exist.
  EXPECT_EQ(vesk_zlog_init_with_config_name(path.c_str()), 0);
  EXPECT_EQ(vesk_zlog_init_with_config_name((dir_ / "absent.conf").c_str()), 0);
  // The category pointer is the one from the first opening, showing that the second calls changed
  // nothing.
  EXPECT_EQ(g_ptr_zlogCategory, open_category);
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "one"), 0);
  vesk_zlog_fini();
  EXPECT_EQ(g_ptr_zlogCategory, nullptr);
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "closed"), VESK_ZLOG_ERR_NOT_OPEN);
  // Closing again must do nothing and must not stop the next opening.
  vesk_zlog_fini();  // closing while closed
  // After closing, the configuration is read afresh, so "two" follows the rewritten file to
  // second.log.
  ASSERT_EQ(vesk_zlog_init_with_config_name(path.c_str()), 0);
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "two"), 0);
  EXPECT_EQ(Read("first.log"), "one\n");
  EXPECT_EQ(Read("second.log"), "two\n");
}

// How a candidate file is chosen: the given (or default) file when usable, otherwise the
// one ZLOG_CONF_PATH names when usable, otherwise none. Usable means a regular file owned by
// the effective user or root, writable by nobody else, named directly or through symbolic
// links each owned by the effective user or root.
enum class Kind { kNone, kUnset, kEmpty, kMissing, kGood, kReadOnly, kDirectory, kFifo, kSymlink,
                  kSymlinkChain, kSymlinkToUnsafe, kSymlinkDangling, kSymlinkLoop,
                  kSymlinkOtherOwner, kGroupWritable, kOtherWritable, kOtherOwner };

struct ChoiceCase {
  const char *name;
  Kind given;           // kNone: NULL, the default path
  bool default_exists;  // for kNone
  Kind variable;
  int result;
  const char *log;  // the log the record reaches
};

// Each row reads: the given candidate, whether the default file exists, the variable's candidate,
// the expected result and the only log the probe may reach. GivenReadOnly shows that mode 0400 is
// still usable, since nobody else can write it.
const ChoiceCase kChoiceCases[] = {
    {"DefaultMissingUsesVariable", Kind::kNone, false, Kind::kGood, 0, "variable.log"},
    {"DefaultMissingVariableUnset", Kind::kNone, false, Kind::kUnset, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"DefaultMissingVariableEmpty", Kind::kNone, false, Kind::kEmpty, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"DefaultPresentWinsOverVariable", Kind::kNone, true, Kind::kGood, 0, "default.log"},
    {"GivenWinsOverVariable", Kind::kGood, false, Kind::kGood, 0, "given.log"},
    {"GivenReadOnly", Kind::kReadOnly, false, Kind::kUnset, 0, "given.log"},
    {"GivenMissing", Kind::kMissing, false, Kind::kGood, 0, "variable.log"},
    {"GivenEmptyString", Kind::kEmpty, false, Kind::kGood, 0, "variable.log"},
    {"GivenAndVariableMissing", Kind::kMissing, false, Kind::kMissing, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"GivenDirectory", Kind::kDirectory, false, Kind::kGood, 0, "variable.log"},
    {"GivenFifo", Kind::kFifo, false, Kind::kGood, 0, "variable.log"},
    {"GivenSymlink", Kind::kSymlink, false, Kind::kGood, 0, "given.log"},
    {"GivenRelativeSymlinkChain", Kind::kSymlinkChain, false, Kind::kGood, 0, "given.log"},
    {"GivenSymlinkToUnsafeFile", Kind::kSymlinkToUnsafe, false, Kind::kGood, 0, "variable.log"},
    {"GivenDanglingSymlink", Kind::kSymlinkDangling, false, Kind::kGood, 0, "variable.log"},
    {"GivenSymlinkLoop", Kind::kSymlinkLoop, false, Kind::kGood, 0, "variable.log"},
    {"GivenSymlinkOfOtherOwner", Kind::kSymlinkOtherOwner, false, Kind::kGood, 0, "variable.log"},
    {"GivenGroupWritable", Kind::kGroupWritable, false, Kind::kGood, 0, "variable.log"},
    {"GivenOtherWritable", Kind::kOtherWritable, false, Kind::kGood, 0, "variable.log"},
    {"GivenOtherOwner", Kind::kOtherOwner, false, Kind::kGood, 0, "variable.log"},
    {"GivenUnsafeNoVariable", Kind::kGroupWritable, false, Kind::kUnset, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"VariableDirectory", Kind::kMissing, false, Kind::kDirectory, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"VariableFifo", Kind::kMissing, false, Kind::kFifo, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"VariableSymlink", Kind::kMissing, false, Kind::kSymlink, 0, "variable.log"},
    {"VariableSymlinkToUnsafeFile", Kind::kMissing, false, Kind::kSymlinkToUnsafe, VESK_ZLOG_ERR_NO_CONFIG,
     nullptr},
    {"VariableGroupWritable", Kind::kMissing, false, Kind::kGroupWritable, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"VariableOtherWritable", Kind::kMissing, false, Kind::kOtherWritable, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
    {"VariableOtherOwner", Kind::kMissing, false, Kind::kOtherOwner, VESK_ZLOG_ERR_NO_CONFIG, nullptr},
};

// Makes failure messages show the case name instead of the struct's bytes.
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

class VeskZlogChoiceTest : public VeskZlogTest, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  // Make creates a candidate of the kind; its configuration logs to <role>.log.
  std::string Make(Kind kind, const std::string &role) {
    const std::string path = dir_ / (role + ".conf");
    const std::string text = MessageConfig(dir_ / (role + ".log"));
    switch (kind) {
      // No file is made for these kinds: kNone calls vesk_zlog_init, and for kUnset the variable
      // is never set.
      case Kind::kNone:
      case Kind::kUnset:
        return std::string();
      case Kind::kEmpty:
        // The empty path is handed on as the given name, or set as the variable's value.
        return std::string();
      case Kind::kMissing:
        return path;
      case Kind::kGood:
        // Mode 0644 is readable by others but writable by the owner only, so the file counts as
        // usable.
        WriteFile(path, text, 0644);
        return path;
      case Kind::kReadOnly:
        WriteFile(path, text, 0400);
        return path;
      case Kind::kDirectory:
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        return path;
      case Kind::kFifo:
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
      case Kind::kSymlink:
        WriteFile(path + ".target", text, 0600);
        EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        return path;
      case Kind::kSymlinkChain:  // links relative to their own directory, not the current one
        // The inner link's target "<role>.target" is found only when it is resolved against sub;
        // resolved against the current directory, which is dir_, it would name a file that does
        // not exist.
        EXPECT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
        WriteFile(dir_ / ("sub/" + role + ".target"), text, 0600);
        EXPECT_EQ(symlink((role + ".target").c_str(), (dir_ / ("sub/" + role + ".mid")).c_str()), 0);
        EXPECT_EQ(symlink(("sub/" + role + ".mid").c_str(), path.c_str()), 0);
        return path;
      case Kind::kSymlinkToUnsafe:
        // Mode 0620 makes the target group-writable, so the link leads to a file that is not
        // usable.
        WriteFile(path + ".target", text, 0620);
        EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        return path;
      case Kind::kSymlinkDangling:
        EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        return path;
      case Kind::kSymlinkLoop:
        // A link to itself never reaches a file, so resolving it must fail rather than loop.
        EXPECT_EQ(symlink(path.c_str(), path.c_str()), 0);
        return path;
      case Kind::kSymlinkOtherOwner:
        WriteFile(path + ".target", text, 0600);
        EXPECT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        // Changes the owner of the link itself, not of its target; only root may do this, hence
        // the skip in the test.
        EXPECT_EQ(lchown(path.c_str(), 12345, 12345), 0);
        return path;
      case Kind::kGroupWritable:
        WriteFile(path, text, 0620);
        return path;
      case Kind::kOtherWritable:
        WriteFile(path, text, 0602);
        return path;
      case Kind::kOtherOwner:
        WriteFile(path, text, 0644);
        // The file's mode is fine; only its owner disqualifies it.
        EXPECT_EQ(chown(path.c_str(), 12345, 12345), 0);
        return path;
    }
    return path;
  }
};

TEST_P(VeskZlogChoiceTest, ChoosesTheConfiguration) {
  const ChoiceCase &c = GetParam();
  const auto other_owner = [](Kind k) { return k == Kind::kOtherOwner || k == Kind::kSymlinkOtherOwner; };
  // Without root, chown and lchown in Make would fail, and the case would test nothing.
  if ((other_owner(c.given) || other_owner(c.variable)) && geteuid() != 0)
    GTEST_SKIP() << "only root can give a file to another owner";
  if (c.default_exists) WriteFile(dir_ / VESK_FACADE_DEFAULT_CONFIG, MessageConfig(dir_ / "default.log"));
  const std::string given = Make(c.given, "given");
  const std::string variable = Make(c.variable, "variable");
  // The variable is set to whatever Make returned, including the empty string for kEmpty.
  if (c.variable != Kind::kUnset) setenv(kVariable, variable.c_str(), 1);

  // kNone exercises the default path through vesk_zlog_init; every other kind is passed by name,
  // the empty string included.
  const int rc = c.given == Kind::kNone ? vesk_zlog_init() : vesk_zlog_init_with_config_name(given.c_str());
  EXPECT_EQ(rc, c.result);
  // The category is set exactly when the opening succeeds, so a failed choice leaves no half-open
  // state.
  EXPECT_EQ(g_ptr_zlogCategory != nullptr, c.result == 0);
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "probe"), c.result == 0 ? 0 : VESK_ZLOG_ERR_NOT_OPEN);
  for (const char *log : {"default.log", "given.log", "variable.log"}) {
    const bool chosen = c.log != nullptr && std::string(log) == c.log;
    // The probe must reach the chosen log and no other; on failure all three stay empty.
    EXPECT_EQ(Read(log), chosen ? "probe\n" : "") << log;
  }
}

// Case names become test names, so each must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(VeskZlog, VeskZlogChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         [](const ::testing::TestParamInfo<ChoiceCase> &info) { return info.param.name; });

TEST_F(VeskZlogTest, BadConfigurationLeavesLoggingOff) {
  // The rule uses the format "nosuch", which is never defined, so the library refuses the file and
  // the facade answers VESK_ZLOG_ERR_INIT.
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("bad.conf", "[rules]\nvesk_category.* >stdout; nosuch\n").c_str()),
            VESK_ZLOG_ERR_INIT);
  EXPECT_EQ(g_ptr_zlogCategory, nullptr);
  EXPECT_EQ(TRACE(TRACE_LEVEL_ERROR, "x"), VESK_ZLOG_ERR_NOT_OPEN);
  // Nothing stayed half open: a good configuration opens afterwards.
  EXPECT_EQ(vesk_zlog_init_with_config_name(Conf("good.conf", MessageConfig("trace.log")).c_str()), 0);
}

// The facade creates the directories of every file output, mode 0754, before the library
// opens them; other outputs and archive paths are left alone.
TEST_F(VeskZlogTest, CreatesDirectoriesOfFileOutputs) {
  // Read through %E while the configuration is opened; unsetting it right after opening shows that
  // the directories were made during opening.
  setenv("VESK_TEST_LOG_ROOT", (dir_ / "envroot").c_str(), 1);
  // Expected directories: "logs/app", "sync/deep" despite the "-" prefix, the absolute "abs/dir",
  // "envroot/env", where the backslash-newline joins "e" and "nv" without the indent, "pat/%c"
  // taken literally, and "rot", but not the archive's "arch". "plain.log" needs no directory,
  // ">stderr" is no file, the format "nodir" and the commented rule are not outputs.
  const std::string conf =
      "[formats]\n"
      "line = \"%m%n\"\n"
      "nodir = \"fmtdir/sub/%m%n\"\n"
      "[rules]\n"
      "vesk_category.* \"logs/app/x.log\"; line\n"
      "other.* -\"sync/deep/y.log\"\n"
      "other_.INFO \"" + (dir_ / "abs/dir/z.log") + "\"\n"
      "other.* \"%E(VESK_TEST_LOG_ROOT)/e\\\n  nv/w.log\"\n"
      "other.* \"pat/%c/v.log\"\n"
      "other.* \"plain.log\"\n"
      "other.* \"rot/r.log\", 1KB * 2 ~ \"arch/r.#r.log\"; line\n"
      "other.* >stderr\n"
      "# commented.* \"commented/c.log\"\n";
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("dirs.conf", conf).c_str()), 0);
  unsetenv("VESK_TEST_LOG_ROOT");
  for (const char *made : {"logs", "logs/app", "sync", "sync/deep", "abs", "abs/dir", "envroot", "envroot/env",
                           "pat", "pat/%c", "rot"}) {
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / made).c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    // Masked to the permission bits; the umask 022 set in SetUp removes none of 0754's bits.
    EXPECT_EQ(st.st_mode & 07777, 0754u) << made;
  }
  // "pat/vesk_category" being absent shows that "%c" is not expanded to the category name when the
  // directory is made.
  for (const char *absent : {"arch", "fmtdir", "commented", "pat/vesk_category"}) EXPECT_FALSE(Exists(dir_ / absent)) << absent;
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "logs/app/x.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "placed"), 0);
  EXPECT_EQ(Read("logs/app/x.log"), "placed\n");
}

TEST_F(VeskZlogTest, DirectoryThatCannotBeCreatedFailsTheOpening) {
  // A regular file where a directory is needed makes "blocker/sub" impossible to create, so the
  // opening fails and logging stays closed.
  WriteFile(dir_ / "blocker", "");
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", MessageConfig("blocker/sub/x.log")).c_str()),
            VESK_ZLOG_ERR_INIT);
  EXPECT_EQ(g_ptr_zlogCategory, nullptr);
}

TEST_F(VeskZlogTest, ConcurrentTracesKeepRecordsWhole) {
  ASSERT_EQ(vesk_zlog_init_with_config_name(Conf("a.conf", MessageConfig("trace.log")).c_str()), 0);
  constexpr int kThreads = 4;
  constexpr int kRecords = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // 5000 characters exceed the first 4096-byte buffer, so every record also goes through the
      // buffer's growth while other threads are writing.
      const std::string filler(5000, static_cast<char>('a' + t));  // past the first buffer
      for (int i = 0; i < kRecords; ++i) EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "%d:%s", t, filler.c_str()), 0);
    });
  }
  for (auto &thread : threads) thread.join();
  const std::string text = Read("trace.log");
  size_t count = 0;
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start)) {
    const std::string line = text.substr(start, nl - start);
    // Each line must be "<digit>:" plus 5000 letters, 5002 characters; a shorter or longer line
    // means two records were interleaved.
    ASSERT_EQ(line.size(), 5002u);
    const int t = line[0] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // The letters must all belong to the thread named by the line's first character.
    EXPECT_EQ(line.substr(2), std::string(5000, static_cast<char>('a' + t)));
    ++count;
  }
  // 4 threads of 100 records make 400 lines, none lost.
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kRecords));
}

TEST_F(VeskZlogTest, LogCaptureReadsBackTraceLines) {
  {
    // The capture opens logging by itself: the TRACE calls below succeed with no init call in this
    // test.
    LogCapture capture;
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(TRACE(TRACE_LEVEL_INFO, "first %d", 1), 0);
    EXPECT_EQ(TRACE(TRACE_LEVEL_ERROR, "second"), 0);
    EXPECT_EQ(capture.Text(), "first 1\nsecond\n");
    // After Clear, Text holds only what was logged afterwards.
    capture.Clear();
    EXPECT_EQ(TRACE(TRACE_LEVEL_NOTICE, "third"), 0);
    EXPECT_EQ(capture.Text(), "third\n");
  }
  // Leaving the scope closes logging again.
  EXPECT_EQ(g_ptr_zlogCategory, nullptr);
}

}  // namespace
