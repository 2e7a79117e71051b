// Decoding a whole file once through GStreamer into mono float blocks at one sample rate.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "analysis/protocol.h"

namespace analysis {

// Loads GStreamer and its plugins, once a process; decode_mono does it when not done before.
void prepare_decoding();

// Every block the file decodes to, in order, as mono samples at `rate` Hz; then the number of
// samples. Refuses a file GStreamer cannot decode or that holds no audio stream.
std::expected<std::uint64_t, Refusal> decode_mono(const std::filesystem::path& file, int rate,
                                                  const std::function<void(std::span<const float>)>& take);

}  // namespace analysis
