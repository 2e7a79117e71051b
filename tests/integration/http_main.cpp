// The main of tests that build HTTP clients: libcurl is set up once, before any thread.
#include <cstdio>

#include <gtest/gtest.h>

#include "service/http_client.h"

int main(int argc, char** argv) {
    if (auto ready = http_global_init(); !ready) {
        std::fprintf(stderr, "%s\n", ready.error().c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
