/*
 * Makes the daemon's init object, a `ProgramInit` that carries the name "quorvaned".
 */
#include "apps/quorvaned/daemon_init.h"

#include "apps/program_init.h"

std::unique_ptr<interfaces::Init> MakeQuorvanedInit(node::NodeContext& node)
{
    return std::make_unique<ProgramInit>(node, "quorvaned");
}
