// Helpers of the toolkit tests: a temporary directory removed with its files, byte strings
// written as hex text, and whole-file reads.
#ifndef VESK_TESTS_DURURIVE_TEST_UTIL_H
#define VESK_TESTS_DURURIVE_TEST_UTIL_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Bytes from hex text; blanks between digits are ignored ("30 03 02 01 05").
inline Bytes HexBytes(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(ch))
                          ? ch - '0'
                          : std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vesk-dururive-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (path_.empty()) return;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to a new file of the directory; returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string file = File(name);
    if (FILE* fp = fopen(file.c_str(), "wb")) {
      if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), fp);
      fclose(fp);
    }
    return file;
  }

 private:
  std::string path_;
};

inline Bytes ReadWholeFile(const std::string& path) {
  Bytes out;
  if (FILE* fp = fopen(path.c_str(), "rb")) {
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0) out.insert(out.end(), chunk, chunk + n);
    fclose(fp);
  }
  return out;
}

#endif  // VESK_TESTS_DURURIVE_TEST_UTIL_H
