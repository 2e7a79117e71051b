// A process that runs downloads at once and exits, for tests that kill it part way.
//
//   download_runner ORIGIN CERT_FILE TOKEN FOLDER ID:NAME...
//
// Prints "started" once every download is under way, then one line per outcome.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "downloads/download.h"
#include "integration/download_fixture.h"
#include "integration/service_data.h"
#include "service/http_client.h"

int main(int argc, char** argv) {
    if (argc < 6 || !http_global_init()) return 2;
    std::ifstream cert_file(argv[2]);
    const std::string cert((std::istreambuf_iterator<char>(cert_file)), {});
    auto data = service_data(argv[1], cert, {.folder = argv[4], .token = argv[3]});
    if (!data) return 2;
    RecordingEvents events;

    std::vector<std::jthread> running;
    for (int i = 5; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto colon = pair.find(':');
        running.emplace_back([&, id = pair.substr(0, colon), name = pair.substr(colon + 1)] {
            auto outcome = download(*data, events, {id, name, id});
            std::printf("%s %s\n", id.c_str(), outcome ? outcome->c_str() : outcome.error().message.c_str());
            std::fflush(stdout);
        });
    }
    std::printf("started\n");
    std::fflush(stdout);
}
