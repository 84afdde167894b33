// The update policy and the update service's reply count only as a whole JSON object:
// text with an error anywhere (a cut line, trailing bytes) yields nothing, not the
// members read before the error.
#pragma once

#include <json/value.h>

#include <string>

// True with the object in `root` when `text` is exactly one JSON object (white space around it allowed).
bool ParseWholeObject(const std::string& text, Json::Value& root);
