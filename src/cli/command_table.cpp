/*
 * Builds the set of command objects on first use, keeps it for the rest of the process and finds a
 * command in it by name.
 */
#include "cli/command.h"
#include "cli/commands.h"

// The function-local static is built once, at the first call, and callers share it by reference.
// The entries are const, so a command cannot keep state of a run in itself.
const QList<std::shared_ptr<const Command>>& commandTable()
{
    // One row per command, in the order of the help.
    static const QList<std::shared_ptr<const Command>> table {
        std::make_shared<ListCommand>(),   std::make_shared<GetCommand>(),        std::make_shared<PutCommand>(),
        std::make_shared<MirrorCommand>(),
        std::make_shared<RemoveCommand>(), std::make_shared<MakeFolderCommand>(), std::make_shared<MoveCommand>(),
        std::make_shared<RawCommand>(),    std::make_shared<FlashBiosCommand>(),  std::make_shared<LaunchCommand>(),
        std::make_shared<TrayCommand>(),   std::make_shared<PowerOffCommand>(),   std::make_shared<RebootCommand>(),
        std::make_shared<LogCommand>(),    std::make_shared<EvoxIniCommand>(),    std::make_shared<QueueCommand>(),
        std::make_shared<ScanCommand>(),
    };
    return table;
}

// The name must match exactly, case included; an unknown name gives nullptr. The table keeps
// ownership of the returned object.
const Command* commandNamed(const QString& name)
{
    for (const auto& command : commandTable()) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}
