// path_text: a path as text for the page, each invalid UTF-8 sequence shown as U+FFFD.
#pragma once

#include <filesystem>
#include <string>

std::string path_text(const std::filesystem::path& path);
