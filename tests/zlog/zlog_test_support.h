// Helpers shared by the logging tests: a private temporary directory that is removed with
// everything in it (the tests' common one), small file helpers, and capture of a file
// descriptor (stdout, stderr).
#ifndef VESK_TESTS_ZLOG_TEST_SUPPORT_H
#define VESK_TESTS_ZLOG_TEST_SUPPORT_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace zlog_test {

using vesk_test::TempDir;

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0600) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// ReplaceAll substitutes every `from` in text.
inline std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// MatchesShape: does text match shape, where '#' in shape stands for one digit and '*' for
// any run of characters (everything else is literal)?
inline bool MatchesShape(const std::string &text, const std::string &shape, size_t t = 0, size_t s = 0) {
  while (s < shape.size()) {
    if (shape[s] == '*') {
      for (size_t k = t; k <= text.size(); ++k) {
        if (MatchesShape(text, shape, k, s + 1)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (shape[s] == '#' ? (text[t] < '0' || text[t] > '9') : text[t] != shape[s]) return false;
    ++t;
    ++s;
  }
  return t == text.size();
}

// FdCapture sends everything written to fd into a file until Stop(), then gives it back.
class FdCapture {
 public:
  FdCapture(int fd, const std::string &file) : fd_(fd), file_(file) {
    fflush(nullptr);
    saved_ = dup(fd_);
    int out = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, fd_);
    close(out);
  }
  ~FdCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      fflush(nullptr);
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
    return ReadFile(file_);
  }

 private:
  int fd_;
  std::string file_;
  int saved_ = -1;
};

}  // namespace zlog_test

#endif  // VESK_TESTS_ZLOG_TEST_SUPPORT_H
