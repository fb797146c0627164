// One simulator per test, in a directory of its own.
#ifndef TESTS_SIM_SIM_FIXTURE_H
#define TESTS_SIM_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

class sim_test : public ::testing::Test {
protected:
    // Where the simulator cannot run, these tests skip before they start.
    // A fixture with a SetUp of its own skips there, or calls start() in it.
    void SetUp() override { QON_SKIP_WITHOUT_USERSOCK(); }

    // Starts the simulator on a scene file (home.json by default); skips the
    // test where the simulator cannot run.
    void start(const std::string& scene = wifisim_client::scene_path("home"))
    {
        QON_SKIP_WITHOUT_USERSOCK();
        std::string error;
        ASSERT_TRUE(sim_.start(dir(), scene, &error)) << error;
        std::ifstream(dir() + "/port") >> port_;
        ASSERT_NE(port_, 0u);
    }

    std::string dir() const { return tmp_.path() + "/sim"; }

    test_support::run_result ctl(const std::vector<std::string>& words) const
    {
        std::vector<std::string> argv = {wifisim_client::wifisim_path(), "ctl", dir()};
        argv.insert(argv.end(), words.begin(), words.end());
        return test_support::run_program(argv);
    }

    // What `wifisim ctl DIR requests` lists, one record per request.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> lines;
        std::istringstream in(ctl({"requests"}).out);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
    uint32_t port_ = 0;
};

#endif
