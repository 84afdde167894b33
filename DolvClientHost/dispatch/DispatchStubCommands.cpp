// Commands kept for pages written against the gateway client: they run nothing and
// reply fixed values, whatever their keys.
#include "DispatchCommands.h"

#include "VekBuildConfig.h"

namespace {

const char kProtocolVersion[] = "2";
const char kFinger[] = "CPU||123456\nHD||123456\nMAC||123456";

}  // namespace

void ReplyZero(CommandContext& command) { command.value = 0; }

void ReplyEmpty(CommandContext& command) { command.value = ""; }

void ReplyClientVersion(CommandContext& command) { command.value = VEK_CLIENT_VERSION; }

void ReplyProtocolVersion(CommandContext& command) { command.value = kProtocolVersion; }

void ReplyFinger(CommandContext& command) {
    command.value = HasKeys(command.params, {"strGateWayIP", "dwSign"}) ? kFinger : "";
}
