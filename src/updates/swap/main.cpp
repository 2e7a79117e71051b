// tracknest-swap BUNDLE FRESH: exchanges an updatable bundle with the new tree unpacked beside
// it, then removes the old one. Meant to run with rights the member lacks, so it acts only on
// folders that look exactly as the installer leaves them.
#include <cstdio>
#include <filesystem>

#include "updates/install.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tracknest-swap BUNDLE FRESH\n");
        return 1;
    }
    std::filesystem::path bundle(argv[1]), fresh(argv[2]);
    if (!swap_arguments_valid(bundle, fresh)) {
        std::fprintf(stderr, "tracknest-swap: not an updatable bundle and its new tree\n");
        return 1;
    }
    auto moves = platform::make_folder_moves();
    return swap_and_clean(*moves, bundle, fresh);
}
