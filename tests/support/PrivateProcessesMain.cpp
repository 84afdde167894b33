// The main of a test program whose cases must see only their own processes under /proc.
#include "PrivateProcesses.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    vektest::runInPrivateProcesses([&] {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    });
}
