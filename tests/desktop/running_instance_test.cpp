// Telling another running Hushkeel from a run that ended: what one leaves in
// the audio server is its own while it runs, a left-over once it ended.
#include "desktop/running_instance.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#endif

namespace hushkeel {
namespace {

#ifndef _WIN32
// A child process running `program`, ended at destruction.
class Child {
public:
    explicit Child(const std::string& program) : pid_(fork()) {
        if (pid_ == 0) {
            execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Only a running program named as Hushkeel counts, not whatever got the
// number of a run that ended.
TEST(RunningInstance, OnlyAnotherRunningHushkeelCounts) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("hushkeel-instance-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path hushkeel = folder / "hushkeel";
    std::filesystem::copy_file("/bin/sleep", hushkeel, std::filesystem::copy_options::overwrite_existing);
    {
        const Child named(hushkeel.string());
        const Child other("/bin/sleep");
        ASSERT_GT(named.pid(), 0);
        ASSERT_GT(other.pid(), 0);
        const pid_t ended = fork();
        ASSERT_GE(ended, 0);
        if (ended == 0) {
            _exit(0);
        }
        waitpid(ended, nullptr, 0);
        // The child runs its program a moment after it was made.
        for (int tries = 0; tries < 200 && !another_instance_runs(named.pid()); ++tries) {
            usleep(10'000);
        }
        EXPECT_TRUE(another_instance_runs(named.pid())) << "a running Hushkeel";
        EXPECT_FALSE(another_instance_runs(other.pid())) << "another program";
        EXPECT_FALSE(another_instance_runs(ended)) << "a program that ended";
        EXPECT_FALSE(another_instance_runs(getpid())) << "this program itself";
        EXPECT_FALSE(another_instance_runs(own_process_id())) << "this program itself";
        EXPECT_FALSE(another_instance_runs(0)) << "none named";
        EXPECT_FALSE(another_instance_runs(-1)) << "none named";
        EXPECT_FALSE(another_instance_runs(1L << 40)) << "past any process number";
    }
    std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace hushkeel
