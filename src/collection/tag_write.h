// Tag write-back: the BPM and key the member sees, written into the file's own tags.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "failure/failure.h"

// Writes BPM (TBPM / BPM / tmpo) and key (TKEY / INITIALKEY) into a copy of the file beside it,
// syncs the copy and renames it over the file, so a crash leaves either file whole. Refused
// when the file's fingerprint is no longer `expected_hash`.
Result<void> write_tags(const std::filesystem::path& file, const std::string& expected_hash, std::optional<double> bpm,
                        std::optional<std::string> camelot);
