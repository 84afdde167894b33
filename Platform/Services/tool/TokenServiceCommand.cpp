// token-service [--port P] (--token TEXT | --notoken | --reply-hex HEX | --close | --silent)
#include "ServiceCommands.h"
#include "TokenService.h"

#include <cstdlib>

namespace vekservices {
namespace {

// end must reach the terminator, so "80x" fails. "-1" wraps to a huge value and fails the range
// check. Leading spaces are accepted. Port 0 is allowed and lets the system pick.
bool readPort(const std::string& text, uint16_t& port) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > 0xFFFF) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::unique_ptr<Service> startTokenService(const std::vector<std::string>& args, RequestLog& log, std::string& error) {
    TokenServiceOptions options;
    int answers = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A flag that needs a value but comes last falls through to "unexpected argument".
        const bool hasValue = i + 1 < args.size();
        // --port may repeat; the last value wins.
        if (arg == "--port" && hasValue) {
            if (!readPort(args[++i], options.port)) {
                error = "bad port: " + args[i];
                return nullptr;
            }
            continue;
        }
        // Every argument except --port counts as an answer. For example, "--token a --close"
        // counts 2 and is rejected, so a reply and a close never combine.
        ++answers;
        if (arg == "--token" && hasValue) {
            // TEXT is sent byte for byte, with no terminator or newline added.
            options.reply = args[++i];
        } else if (arg == "--notoken") {
            options.reply = "NOTOKEN";
        } else if (arg == "--reply-hex" && hasValue) {
            if (!fromHex(args[++i], options.reply)) {
                error = "bad hex: " + args[i];
                return nullptr;
            }
        } else if (arg == "--close") {
            options.answer = TokenServiceOptions::Answer::close;
        } else if (arg == "--silent") {
            options.answer = TokenServiceOptions::Answer::silent;
        } else {
            error = "unexpected argument: " + arg;
            return nullptr;
        }
    }
    // With no answer given, the count is 0 and is rejected. The default empty reply therefore
    // never runs from the command line.
    if (answers != 1) {
        error = "name exactly one answer";
        return nullptr;
    }
    auto service = std::make_unique<TokenService>(options, log.observer());
    if (!service->start(error)) return nullptr;
    return service;
}

}  // namespace vekservices
