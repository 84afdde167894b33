// What the dispatcher does for the commands that carry a PIN (the rows marked
// carriesPin): their PIN parameters are read into self-wiping secrets, and the strings
// of their parsed parameters and replies are wiped before the JSON values release them.
#pragma once

#include "PosixKit/Secret.h"

#include <json/json.h>

// The parameter `value` as asString reads it, copied straight from the value's own
// storage, so no temporary copy is left behind. Throws as asString does (arrays, objects).
PosixKit::Secret SecretParam(const Json::Value& value);

// Overwrites the characters of every string in `value` and below it (member names stay).
// The value keeps its shape; its strings read as zeros afterwards.
void WipeStrings(Json::Value& value);
