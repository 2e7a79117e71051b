// What the stand-in service remembers between requests: accounts, catalog, tokens, pairings,
// scenarios and the request log, all behind one lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Clock = std::chrono::steady_clock;

struct Account {
    long id = 0;
    std::string name;
    bool access_allowed = false;
    bool media_filters = false;
    nlohmann::json memberships = nlohmann::json::array();
    std::string session_expires_at;
};

struct Track {
    std::string file_id;
    std::string name;       // display name, extension included
    std::string extension;
    std::uint64_t size_bytes = 0;
};

struct Pairing {
    std::uint64_t serial = 0;   // order of creation, so "the latest request" is well defined
    std::string pair_secret;
    // Names the request in the approval link, so its identifier never leaves the exchange.
    std::string approval_key;
    std::string verification_code;
    std::string device;
    Clock::time_point expires;
    std::optional<std::string> approved_by;
    bool consumed = false;
};

// How one endpoint answers instead of (or on top of) its normal handler.
struct Scenario {
    std::optional<int> status;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;
    std::optional<std::uint64_t> drop_after;
    std::optional<std::uint64_t> stall_after;
    enum class Length { Announced, Chunked, CloseDelimited } length = Length::Announced;
    std::optional<std::string> redirect;
    std::optional<std::uint64_t> rate;   // body bytes per second, sent evenly; none: as fast as possible
    std::optional<int> times;   // none: until reset
};

// How the file host treats one file (files.cpp); tests set it through /__control/file_host.
struct HostedFile {
    std::uint64_t version = 0;         // a change: other bytes of the same length, new validators
    bool ignore_range = false;         // answer 200 with the whole file whatever was asked
    bool change_each_request = false;  // a new version before every answer
    std::uint64_t range_shift = 0;     // a 206 that starts this many bytes before the asked start
    std::uint64_t served = 0;          // body bytes sent so far
};

// A published release (releases.cpp).
struct Release {
    nlohmann::json request;  // as the control request gave it
    std::string package;
    // When set, the package is this many bytes made up on the fly instead: for answers larger
    // than any file a test would write.
    std::optional<std::uint64_t> package_size;
    std::string signature;   // the feed's text
};

struct State {
    std::mutex mutex;
    // Delays and stalls wait on this; reset and shutdown wake them.
    std::condition_variable wake;
    bool stopping = false;
    std::uint64_t epoch = 0;   // advanced by every reset, which ends running stalls

    std::filesystem::path data_dir;
    std::filesystem::path media_dir;   // playable demo files, when given
    std::map<std::string, std::shared_ptr<const std::string>> media;   // file id → its bytes

    std::map<std::string, Account> accounts;
    std::vector<Track> catalog;
    std::map<std::string, std::string> tokens;      // live token → account
    std::map<std::string, Pairing> pairings;        // request id → request
    std::uint64_t next_serial = 1;
    std::map<std::string, std::deque<Scenario>> scenarios;   // endpoint path → queue
    nlohmann::json log = nlohmann::json::array();
    std::optional<Release> release;   // none: the feed answers 204
    std::map<std::string, HostedFile> hosted;   // file id → its switches and count
};

// Back to the defaults; the caller holds the lock.
void reset(State& state);

std::string random_hex(std::size_t bytes);

// A fresh token of the form the desktop accepts; the caller holds the lock.
std::string issue_token(State& state, const std::string& account);

// The session answer for one account.
nlohmann::json session_object(const Account& account);

std::vector<Track> default_catalog();

// Adds the playable demo files of media_dir to the catalog; the caller holds the lock.
void add_media(State& state);
