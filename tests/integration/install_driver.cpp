// install_driver BUNDLE PACKAGE: installs the package file over the bundle, as the update
// command would once the package is verified; the crash test kills it at random moments.
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "updates/install.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[2], std::ios::binary);
    std::string package(std::istreambuf_iterator<char>(in), {});
    auto moves = platform::make_folder_moves();
    InstallTools tools{*moves, {}, {}, "bin/tracknest-desktop"};
    return install_package(std::as_bytes(std::span(package.data(), package.size())), argv[1], tools) ? 0 : 1;
}
