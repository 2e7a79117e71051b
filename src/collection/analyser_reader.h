// AnalyserReader: the index's reader backed by the tracknest-analyser helper process, so that a
// file that hangs or crashes a decoder costs only the helper.
#pragma once

#include "analysis/analyser.h"
#include "collection/reader.h"

class AnalyserReader final : public FileReader {
public:
    // With Analyse::No it reads tags only, and reports no analysis version of its own.
    explicit AnalyserReader(analysis::AnalyserSettings settings, Analyse analyse = Analyse::Yes)
        : m_analyser(std::move(settings)), m_analyse(analyse) {}
    Result<FileFacts> read(const std::filesystem::path& file, Analyse analyse) override;
    int analysis_version() const override;
    std::string analysis_settings() const override;

private:
    analysis::Analyser m_analyser;
    Analyse m_analyse;
};
