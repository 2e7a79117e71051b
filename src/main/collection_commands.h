// The commands of the view "En este equipo": the listing, the member's edits, crates, export,
// settings and "Mostrar en la carpeta".
#pragma once

#include <vector>

#include "collection/collection.h"
#include "platform/opener.h"
#include "shell/command.h"
#include "state/data.h"

// None while the index could not be opened: then every command answers with that failure.
std::vector<Command> collection_commands(Data& data, Collection* collection, platform::Opener& opener);
