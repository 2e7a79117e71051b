// Export: a list of indexed files as an M3U8 playlist or a DJ-software collection XML, saved
// beside them without ever replacing a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "collection/track.h"
#include "failure/failure.h"
#include "state/part_files.h"

enum class PathStyle { Relative, Absolute };

// The playlist's text; relative paths are relative to `folder`, where the playlist is saved.
std::string m3u8_text(const std::filesystem::path& folder, const std::vector<Track>& tracks, PathStyle style);

// A DJ_PLAYLISTS document: the tracks as its collection and one playlist node holding them in order.
std::string dj_xml_text(const std::filesystem::path& folder, const std::vector<Track>& tracks,
                        std::string_view playlist_name, std::string_view product_version);

// "file://localhost" and the absolute path, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

// Writes `bytes` to a hidden file in `folder`, syncs it and moves it to `name` there (or
// "1_name" …), never over an existing file. The saved path.
Result<std::filesystem::path> save_export(const std::filesystem::path& folder, const std::string& name,
                                          std::string_view bytes, PartFiles& parts);
