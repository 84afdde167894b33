// The update service's reply to the update query: a JSON object with the strings
// "packageName" (a plain .deb file name) and "md5", and a scalar "isUpgrade" taken as text.
#pragma once

#include <string>

struct UpdateReply {
    std::string packageName, md5, isUpgrade;
};

// The reply in `reply`, or false (logged "download info is Error ...") when it is not
// such an object.
bool ParseUpdateReply(const std::string& text, UpdateReply& reply);
