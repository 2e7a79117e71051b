// "export_list": a list the member keeps on this device (favorites, history), saved as a CSV
// file in the download folder.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "state/data.h"

// Saves `csv` as "<list>.csv" in the download folder, or under a numbered alternative, never
// replacing a file; `list` is "favoritos" or "historial". The saved path as text.
Result<nlohmann::json> export_list(Data& data, std::string_view list, std::string_view csv);
