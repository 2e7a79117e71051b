// A process that runs the download queue, for tests that kill it part way.
//
//   queue_runner ORIGIN CERT_FILE TOKEN FOLDER QUEUE_FILE add ID:NAME...   adds the files, runs on
//   queue_runner ORIGIN CERT_FILE TOKEN FOLDER QUEUE_FILE resume           writes the list it found
//       to QUEUE_FILE.listed, resumes every job and exits 0 once all are saved (1 if one failed)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "downloads/queue.h"
#include "integration/download_fixture.h"
#include "integration/service_data.h"
#include "service/http_client.h"

int main(int argc, char** argv) {
    if (argc < 7 || !http_global_init()) return 2;
    std::ifstream cert_file(argv[2]);
    const std::string cert((std::istreambuf_iterator<char>(cert_file)), {});
    auto data = service_data(argv[1], cert, {.queue_file = argv[5], .folder = argv[4], .token = argv[3]});
    if (!data) return 2;
    const std::string mode = argv[6];
    RecordingEvents events;
    Queue queue(*data, events, data->queue_file);
    queue.start();

    if (mode == "add") {
        auto files = nlohmann::json::array();
        for (int i = 7; i < argc; ++i) {
            const std::string pair = argv[i];
            const auto colon = pair.find(':');
            files.push_back({{"id", pair.substr(0, colon)}, {"name", pair.substr(colon + 1)}});
        }
        if (!queue.add(files)) return 2;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string listed = data->queue_file.string() + ".listed";
    std::ofstream(listed + ".tmp") << queue.list()["jobs"].dump();
    std::rename((listed + ".tmp").c_str(), listed.c_str());
    queue.resume_all();
    for (;;) {
        const auto jobs = queue.list()["jobs"];
        bool finished = true, failed = false;
        for (const auto& job : jobs) {
            finished = finished && (job["state"] == "done" || job["state"] == "failed");
            failed = failed || job["state"] == "failed";
        }
        if (finished) return failed ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
