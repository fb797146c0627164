// Small helpers for tests: run a program and capture what it prints, and a
// temporary directory removed with its contents at the end of a test.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <string>
#include <vector>

namespace test_support {

struct run_result {
    int exit_status = -1;   // -1 when the program did not exit normally
    int term_signal = 0;    // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the given arguments, stdin from /dev/null, and
// waits for it. extra_env entries ("NAME=value") are added to the
// environment.
run_result run_program(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env = {});

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file below the directory and returns its path.
    std::string write_file(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace test_support

#endif
