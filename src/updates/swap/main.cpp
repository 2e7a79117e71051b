// tracknest-swap VERSION SIGNATURE, the package on standard input: installs a signed release over
// the bundle this helper lies in. Run through the elevation program with rights the member lacks,
// so it checks everything itself and takes no path from its caller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "updates/elevated.h"

#ifdef TN_SWAP_TEST_BUILD
#include "swap_test_hooks.h"
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tracknest-swap VERSION SIGNATURE < PACKAGE\n");
        return Refused;
    }
    platform::UniqueFd input(0);
#ifdef TN_SWAP_TEST_BUILD
    std::string_view pubkey = TN_SWAP_TEST_PUBKEY;
    auto before_exchange = test_pause;
#else
    std::string_view pubkey = config::updater().pubkey;
    std::function<void(std::string_view)> before_exchange;
#endif
    SwapRequest request{pubkey, config::version(), argv[1], argv[2], std::getenv("PKEXEC_UID"), input,
                        config::updater().package_cap, before_exchange};
    int status = run_swap(request);
    input.release();
    return status;
}
