#include "collection/analyser_reader.h"

#include <array>
#include <cstdio>

#include "analysis/settings.h"
#include "failure/try.h"

namespace {

std::optional<std::string> number_text(std::optional<double> value) {
    if (!value) return std::nullopt;
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", *value);
    return std::string(text.data());
}

}  // namespace

Result<FileFacts> AnalyserReader::read(const std::filesystem::path& file, Analyse analyse) {
    auto read = m_analyser.read(file, analyse == Analyse::Yes ? analysis::Analyse::Yes : analysis::Analyse::No);
    if (!read) {
        // The helper's own trouble says nothing of the file: it is read again later.
        if (read.error().status == analysis::helper_unavailable)
            return std::unexpected(fail(reader_unavailable, read.error().message));
        return std::unexpected(read.error());
    }
    FileFacts facts;
    facts.duration = read->duration;
    const auto& t = read->tags;
    facts.tags = {t.title, t.artist, t.album, t.genre, t.year ? std::optional(std::to_string(*t.year)) : std::nullopt,
                  t.comment, number_text(t.bpm), t.key};
    if (read->analysis) {
        const auto& a = *read->analysis;
        // No steady beat or no pitched sound is kept as 0 and "": analysed, with nothing to show.
        facts.analysis = Analysis{a.version, a.settings, a.bpm.value_or(0), a.camelot.value_or(""), a.loudness, a.gain};
    }
    return facts;
}

int AnalyserReader::analysis_version() const { return m_analyse == Analyse::Yes ? analysis::analysis_version : 0; }
std::string AnalyserReader::analysis_settings() const { return std::string(analysis::analysis_settings); }
