/*
 * Turns download jobs into JSON and back. page_json builds the object the page receives,
 * stored_json extends that object with what is needed to find the partial file again, and
 * queue_file_text wraps the stored jobs into one text. Reading goes the other way, from
 * read_queue_file through job_from_stored for each entry, and one rejected entry rejects the whole
 * text. The functions keep no state and take no lock, so callers guard the jobs they pass in.
 */
#include "downloads/job.h"

#include <array>
#include <utility>

#include "base/ascii.h"

namespace {

// Both directions use this one table, so a word written by state_name is understood by
// state_named. The words are also stored in the queue file: renaming one makes files that hold the
// old word unreadable. A new state needs a row and a larger count.
constexpr std::array<std::pair<JobState, std::string_view>, 6> names{{
    {JobState::Queued, "queued"},
    {JobState::Running, "running"},
    {JobState::Paused, "paused"},
    {JobState::Failed, "failed"},
    {JobState::Done, "done"},
    {JobState::Cancelled, "cancelled"},
}};

nlohmann::json optional_number(const std::optional<std::uint64_t>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Only an unsigned JSON integer counts; null, text, fractions and negative numbers all read as no
// value.
std::optional<std::uint64_t> read_optional(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    return std::nullopt;
}

// Two digits per byte, high half first: '/' is 0x2F and becomes "2f". The loop variable is
// unsigned because a negative char would index outside the digits.
std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Undoes hex_bytes: "2f" gives 2 * 16 + 15 = 47, which is '/'. Empty text gives an empty string,
// not a failure, so a job without a partial file can be read back.
std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!is_hex_digit(hex[i]) || !is_hex_digit(hex[i + 1])) return std::nullopt;
        out += static_cast<char>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1]));
    }
    return out;
}

}  // namespace

std::string_view state_name(JobState state) {
    for (const auto& [s, name] : names)
        if (s == state) return name;
    return "queued";
}

std::optional<JobState> state_named(std::string_view name) {
    for (const auto& [s, n] : names)
        if (n == name) return s;
    return std::nullopt;
}

nlohmann::json page_json(const Job& job) {
    return {
        {"job", job.key},
        {"id", job.id},
        {"name", job.name},
        {"size", optional_number(job.size)},
        {"state", state_name(job.state)},
        {"received", job.received},
        {"total", optional_number(job.total)},
        {"speed", job.speed},
        {"error", job.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(job.error)},
        {"resumable", job.resumable},
        {"saved", job.saved.empty() ? nlohmann::json(nullptr) : nlohmann::json(job.saved)},
    };
}

// Built on the page's object, so a member added to page_json also lands in the queue file unless
// it is erased here, as the momentary speed is.
nlohmann::json stored_json(const Job& job) {
    auto entry = page_json(job);
    entry.erase("speed");
    // Paths are kept as their bytes: a folder need not be valid UTF-8, and JSON text must be.
    entry["folder"] = hex_bytes(job.folder.native());
    entry["part"] = hex_bytes(job.part.native());
    entry["part_device"] = job.part_id.device;
    entry["part_inode"] = job.part_id.inode;
    entry["validator"] = job.validator;
    return entry;
}

// Strict on the texts a job cannot do without, lenient on the rest: a missing or mistyped count
// becomes 0 or no value.
std::optional<Job> job_from_stored(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto key = text("job"), id = text("id"), name = text("name"), state = text("state");
    auto folder = text("folder"), part = text("part"), validator = text("validator");
    if (!key || !id || !name || !state || !folder || !part || !validator) return std::nullopt;
    auto parsed_state = state_named(*state);
    auto folder_bytes = bytes_of_hex(*folder), part_bytes = bytes_of_hex(*part);
    if (!parsed_state || !folder_bytes || !part_bytes) return std::nullopt;
    Job job;
    job.key = *key;
    job.id = *id;
    job.name = *name;
    job.size = read_optional(entry.value("size", nlohmann::json()));
    job.state = *parsed_state;
    job.received = read_optional(entry.value("received", nlohmann::json())).value_or(0);
    job.total = read_optional(entry.value("total", nlohmann::json()));
    // An empty error is stored as null, so anything but text reads back as empty.
    job.error = entry.value("error", nlohmann::json()).is_string() ? entry["error"].get<std::string>() : "";
    // value() with a default of another type throws on a mistyped member: read it by hand.
    auto resumable = entry.find("resumable");
    // A missing flag means false, but one of another type rejects the entry.
    if (resumable != entry.end() && !resumable->is_boolean()) return std::nullopt;
    job.resumable = resumable != entry.end() && resumable->get<bool>();
    job.saved = entry.value("saved", nlohmann::json()).is_string() ? entry["saved"].get<std::string>() : "";
    job.folder = *folder_bytes;
    job.part = *part_bytes;
    job.part_id = {read_optional(entry.value("part_device", nlohmann::json())).value_or(0),
                   read_optional(entry.value("part_inode", nlohmann::json())).value_or(0)};
    job.validator = *validator;
    return job;
}

std::optional<std::vector<Job>> read_queue_file(std::string_view text) {
    // Broken text gives a discarded value instead of an exception; that is not an object, so the
    // next test turns it away.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object() || !value.contains("jobs") || !value["jobs"].is_array()) return std::nullopt;
    std::vector<Job> jobs;
    for (const auto& entry : value["jobs"]) {
        auto job = job_from_stored(entry);
        if (!job) return std::nullopt;
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

std::string queue_file_text(const std::vector<Job>& jobs) {
    auto list = nlohmann::json::array();
    for (const auto& job : jobs) list.push_back(stored_json(job));
    // Replacement keeps a name that is not valid UTF-8 from losing the whole queue.
    return nlohmann::json{{"version", 1}, {"jobs", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
