// tracknest-analyser: reads requests on standard input, one JSON object a line, and answers each
// with one line on standard output. Started by the app's Analyser, one per worker.
#include <cstdio>
#include <iostream>
#include <string>

#include "analysis/examine.h"
#include "analysis/protocol.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = analysis::parse_request(line);
        const auto answer = request ? analysis::examine(*request)
                                    : std::unexpected(analysis::Refusal{"No se pudo leer el archivo."});
        std::cout << analysis::answer_line(answer) << '\n' << std::flush;
    }
    return 0;
}
