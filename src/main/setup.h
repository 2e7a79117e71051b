// The setup step: builds Data from what is kept on disk and in the credential store.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "state/data.h"

std::expected<std::unique_ptr<Data>, std::string> setup_data(Settings settings);
