// The release server: the feed at desktop-updates/<target>-<arch>.json and the package it names.
#pragma once

#include <nlohmann/json.hpp>

#include "answer.h"
#include "state.h"

// GET desktop-updates/linux-x86_64.json (204 while nothing is published; other targets 404)
// and GET desktop-updates/packages/<name> (the published package's bytes).
Answer release_file(State& state, const Call& call);

// POST /__control/release; the caller holds the lock. Body:
//   {"none": true}              unpublish: the feed answers 204
//   {"version", "package_file", and optionally
//    "signature_file"           a minisign signature file, sent base64-encoded as the feed does,
//    "signature"                or the feed's signature text as it is (e.g. a damaged one),
//    "version_key"              "version" (default) or "name",
//    "form"                     "platforms" (default) or "single" (url and signature at the top),
//    "keys"                     platform keys that carry the entry (default ["linux-x86_64-app"]),
//    "url"                      the package link (default: this origin's packages/<version>.tar.gz),
//    "notes", "pub_date"        texts (pub_date null leaves it out)}
Answer release_control(State& state, const nlohmann::json& body);
