// install_driver BUNDLE PACKAGE [ELEVATE VERSION SIGNATURE_FILE]: installs the package file over
// the bundle, as the update command would once the package is verified, through the given
// elevation program when rights lack. The crash tests kill it at random moments.
#include <fstream>
#include <iterator>
#include <string>

#include "integration/bundle_fixture.h"
#include "updates/install.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    auto package = package_file(std::string(std::istreambuf_iterator<char>(in), {}));
    std::string elevate = argc == 6 ? argv[3] : "/nonexistent/elevate", version = argc == 6 ? argv[4] : "0.4.0";
    std::string signature;
    if (argc == 6) {
        std::ifstream sig(argv[5], std::ios::binary);
        signature.assign(std::istreambuf_iterator<char>(sig), {});
    }
    auto moves = platform::make_folder_moves();
    InstallTools tools{*moves, elevate, "bin/tracknest-desktop"};
    return install_package({package, signature, version}, argv[1], tools) ? 0 : 1;
}
