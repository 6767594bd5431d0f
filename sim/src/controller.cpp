/*
 * Builds the controller's parts and carries out the operations that span several of them. A free
 * command and a variable reference take one shared path: the programs are held first so that their
 * variables can be read, then a machine session is opened, and the work runs on a context made
 * from both.
 */
#include "controller.h"

#include <utility>

#include "free_commands.h"
#include "identity.h"

namespace kro::sim {

// The machine's callback uses programs_, which is built after machine_, so it must not be called
// before construction is done.
Controller::Controller(ControllerOptions options, FileStore& store, EventSink& events)
    : lock_(options.passwordDigest, options.locked),
      settings_(options.axisCount, lock_),
      machine_(options.axisCount, [this] { programs_.wake(); }),
      programs_(options.debugReplyLimit, options.linesPerTick, store, machine_, events,
                std::move(options.decryptionKey)) {}

Controller::~Controller() { stop(); }

void Controller::start() { programs_.start(); }

void Controller::stop() { programs_.stop(); }

void Controller::reset() {
  // Once the tasks have stopped, nothing but a host moves the axes or writes the globals.
  programs_.stopAll();
  machine_.stopAxesAndRestoreGlobals();
}

void Controller::resetMotion() {
  machine_.resetAxes();
  motionBlocks_.clear();
}

template <typename Use>
Code Controller::withFreeCommandContext(Use&& use) {
  return programs_.withVariables([&](const Programs::VariableReader& variables) {
    // Made inside the callback, so the session ends before the hold on the programs does.
    SharedMachine::Session machine(machine_, nullptr);
    FreeCommandContext context{machine, variables, kFirmwareVersion};
    return use(context);
  });
}

Code Controller::freeCommand(std::string_view text, std::string& answer) {
  return withFreeCommandContext([&](FreeCommandContext& context) { return RunFreeCommand(text, context, answer); });
}

Code Controller::readVariable(std::string_view reference, double& value) {
  return withFreeCommandContext([&](FreeCommandContext& context) { return ReadReference(reference, context, value); });
}

}  // namespace kro::sim
