// A limit on the size of the files the test process writes, while it lives:
// writes past `limit` bytes fail (and raise no signal).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

struct FileSizeLimit {
  rlimit before{};
  explicit FileSizeLimit(rlim_t limit) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit now = before;
    now.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &now), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
};
