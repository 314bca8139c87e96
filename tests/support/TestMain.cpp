#include <gtest/gtest.h>

#include <csignal>

// A peer that goes away must never kill a test process with SIGPIPE.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
