// LogCapture: opens the logging facade on a configuration of its own in a fresh temporary
// directory, so a test can read back exactly the trace lines the code under test wrote.
// One record is its message followed by a newline ("%m%n"). Closes logging when destroyed.
#ifndef VESK_TESTS_LOG_CAPTURE_H
#define VESK_TESTS_LOG_CAPTURE_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vesk_zlog.h"

class LogCapture {
 public:
  LogCapture() {
    char tmpl[] = "/tmp/vesk-log-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    log_path_ = dir_ + "/trace.log";
    conf_path_ = dir_ + "/capture.conf";
    {
      std::ofstream conf(conf_path_);
      conf << "[formats]\ncapture = \"%m%n\"\n[rules]\nvesk_category.* \"" << log_path_
           << "\"; capture\n";
    }
    chmod(conf_path_.c_str(), 0600);
    vesk_zlog_fini();
    ok_ = vesk_zlog_init_with_config_name(conf_path_.c_str()) == 0;
  }
  ~LogCapture() {
    vesk_zlog_fini();
    unlink(log_path_.c_str());
    unlink(conf_path_.c_str());
    rmdir(dir_.c_str());
  }
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  // True when logging opened on the capture file.
  bool ok() const { return ok_; }
  // Everything written so far.
  std::string Text() const {
    std::ifstream in(log_path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Forgets what was written so far.
  void Clear() const { std::ofstream truncate(log_path_, std::ios::trunc); }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_, log_path_, conf_path_;
  bool ok_ = false;
};

#endif  // VESK_TESTS_LOG_CAPTURE_H
