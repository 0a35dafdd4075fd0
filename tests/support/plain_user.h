// Running a piece of a test without root's power to pass any permission bits.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace tolv::testing {

// Runs `fn` on a thread without the capabilities that let root pass any permission bits, so
// that an unreadable folder is unreadable whoever runs the tests.
inline void AsPlainUser(const std::function<void()>& fn) {
  std::thread([&] {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &head, caps), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      caps[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(syscall(SYS_capset, &head, caps), 0);  // this thread only
    fn();
  }).join();
}

}  // namespace tolv::testing
