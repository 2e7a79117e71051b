// tracknest-analyser: reads requests on standard input, one JSON object a line, and answers each
// with one line on standard output. Started by the app's Analyser, one per worker.
#include <exception>
#include <iostream>
#include <string>

#include "analysis/decoder.h"
#include "analysis/examine.h"
#include "analysis/protocol.h"

namespace {

std::expected<analysis::FileFacts, analysis::Refusal> answer(const std::string& line) {
    auto request = analysis::parse_request(line);
    if (!request) return std::unexpected(analysis::Refusal{"No se pudo leer el archivo."});
    try {
        return analysis::examine(*request);
    } catch (const std::exception&) {  // out of memory under the cap
        return std::unexpected(analysis::Refusal{"No se pudo analizar el archivo."});
    }
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    analysis::prepare_decoding();
    std::cout << analysis::ready_line << '\n' << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) std::cout << analysis::answer_line(answer(line)) << '\n' << std::flush;
    return 0;
}
