// The setup step: builds the AppState behind Data from what is kept on disk and in the credential store.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "main/app_state.h"
#include "platform/credential_store.h"
#include "platform/events.h"
#include "shell/command.h"
#include "state/data.h"

// The app's state without its token, which `start_token_load` fills in.
std::expected<std::unique_ptr<AppState>, std::string> setup_data(Settings settings, Clients clients);

// Loads the kept token into `data` on a thread of its own: a locked credential store waits on its
// unlock prompt, and the window must paint and answer meanwhile. Ready once the load is over;
// dropping the last copy waits for it.
std::shared_future<void> start_token_load(Data& data, platform::CredentialStore& credentials);

// Every task command first waits for the load, so that none sees the session before it is known
// nor changes it before the load has set it. Direct commands do not touch the session.
std::vector<Command> after_token_load(std::shared_future<void> load, std::vector<Command> commands);

// The local index of the download folder, kept in the data folder and scanned from now on;
// none, with the reason on stderr, when the index cannot be opened.
std::unique_ptr<Collection> start_collection(Data& data, platform::Events& events);
