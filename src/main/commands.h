// The command table: every native command the page can call, by name.
#pragma once

#include <vector>

#include "collection/collection.h"
#include "platform/credential_store.h"
#include "platform/events.h"
#include "main/desktop.h"
#include "platform/folder_dialog.h"
#include "platform/opener.h"
#include "shell/command.h"
#include "state/data.h"
#include "updates/restart.h"

// What the commands reach besides Data; all of it lives as long as the process.
struct Facilities {
    platform::Events& events;
    platform::CredentialStore& credentials;
    platform::Opener& opener;
    platform::FolderDialog& folder_dialog;
    Restart& restart;
    platform::MediaControls& media;
    BackgroundNotices& notices;
    Collection* collection;  // none when the local index could not be opened
};

std::vector<Command> command_table(Data& data, Facilities facilities);
